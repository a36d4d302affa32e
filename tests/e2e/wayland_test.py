"""End-to-end: flurn under a Wayland compositor.

Each case starts its own compositor on a socket in the session's private
XDG_RUNTIME_DIR, and runs the copied flurn on it with QT_QPA_PLATFORM=wayland
and no DISPLAY. There the X11 paths are out of play: Qt paints the frames,
and the only display mode listed is the one in force. weston (pixman
renderer, desktop shell) serves screenshots through weston-screenshooter,
only with --debug.

The compositors run as a desktop runs them: nested in the session's Xvfb
through their X11 backend (sway's wlroots or weston's), which gives them a
seat with xdotool's pointer and keys and shows their output in the X screen
for xwd. Headless weston 14 has no seat and never activates a window, and
leaves a full-screen one below its panel. The smoke case types and clicks
nothing and ends flurn with SIGTERM; sway also answers for its windows over
its IPC (swaymsg). sway refuses to run as root: run by root, these cases start it
as the unprivileged user nobody.

Skipped (77) when weston, weston-screenshooter, sway or Qt's Wayland
platform plugin is missing, or, as root, when there is no user nobody.
"""

import array
import collections
import glob
import json
import os
import pwd
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCREEN_H, SCREEN_W, SETTINGS_KEYS, WHITE, Failure, Session, Shot, check,  # noqa: E402
                     check_settings_after_exit, check_snow, die_with_parent, find_flakes, foreign_pixels, main,
                     read_ini, wait_until, write_bmp24)
from menu_test import (DOWN_TO_OPEN_FILE, ENABLED_WITHOUT_PICTURE, PICTURE_AT, PICTURE_H, PICTURE_W,  # noqa: E402
                       check_picture, choose, dark_text_lines, menu_box, open_menu, pattern, saved_shot)

SOCKET = "flurn-wl"

# Lines on flurn's stderr that mean it failed, whatever Qt says besides.
# Qt's Wayland plugin prints warnings of its own that change nothing for us
# (one is "QWaylandShmBuffer: mmap failed" for the bitmap pointer, which
# Qt 6.4 cannot turn into a Wayland buffer: the pointer stays empty, which
# is what we want anyway), so only these count.
FAILURE_WORDS = ("segmentation", "aborted", "core dumped", "could not", "cannot", "failed to create",
                 "connection broke", "compositor die", "fatal", "terminate called")

# Whole flake cells on one screen: light snow has 21 flakes; heavy snow 91,
# of which overlaps and the screen's edges hide some.
LIGHT_MAX_CELLS = 21
HEAVY_MIN_CELLS = 60


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(77)


def qt_plugin_dirs(exe):
    """Where the Qt that flurn loads looks for its plugins."""
    dirs = [d for d in os.environ.get("QT_PLUGIN_PATH", "").split(":") if d]
    for tool in ("qtpaths6", "qtpaths"):
        if shutil.which(tool):
            r = subprocess.run([tool, "--query", "QT_INSTALL_PLUGINS"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, timeout=10)
            if r.returncode == 0 and r.stdout.strip():
                dirs.append(r.stdout.decode().strip())
            break
    # The plugins live beside the Qt Core library flurn is linked with.
    r = subprocess.run(["ldd", exe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
    for line in r.stdout.decode(errors="replace").splitlines():
        if "libQt6Core" in line and "=>" in line:
            lib = line.split("=>", 1)[1].split("(")[0].strip()
            if lib:
                dirs.append(os.path.join(os.path.dirname(os.path.realpath(lib)), "qt6", "plugins"))
    return dirs


def require_tools(exe, tools=("weston", "weston-screenshooter")):
    for tool in tools:
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    if not any(os.path.exists(os.path.join(d, "platforms", "libqwayland-generic.so")) for d in qt_plugin_dirs(exe)):
        skip("Qt's Wayland platform plugin is not installed")


# ------------------------------------------------------------------ PNG

def read_png(path):
    """An 8-bit RGB or RGBA PNG as (Shot of 0xRRGGBB, alpha values or None)."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: not a PNG")
    pos, idat, header = 8, bytearray(), None
    while pos + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    check(header is not None, f"{path}: no IHDR")
    width, height, depth, colour_type, _, _, interlace = header
    check(depth == 8 and colour_type in (2, 6) and interlace == 0,
          f"{path}: PNG of depth {depth}, colour type {colour_type}, interlace {interlace}")
    bpp = 3 if colour_type == 2 else 4
    stride = width * bpp
    raw = zlib.decompress(bytes(idat))
    check(len(raw) >= height * (stride + 1), f"{path}: short image data")
    prev = bytes(stride)
    rgb = bytearray(width * height * 4)
    alpha = bytearray(width * height) if bpp == 4 else None
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 2:
            line = bytearray((a + b) & 0xFF for a, b in zip(line, prev))
        elif kind in (1, 3, 4):
            for x in range(stride):
                left = line[x - bpp] if x >= bpp else 0
                up = prev[x]
                if kind == 1:
                    line[x] = (line[x] + left) & 0xFF
                elif kind == 3:
                    line[x] = (line[x] + (left + up) // 2) & 0xFF
                else:
                    corner = prev[x - bpp] if x >= bpp else 0
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                    line[x] = (line[x] + pred) & 0xFF
        else:
            check(kind == 0, f"{path}: unknown PNG filter {kind}")
        base = y * width * 4
        # little-endian 0x00RRGGBB words: bytes blue, green, red, 0
        rgb[base + 0:base + width * 4:4] = line[2::bpp]
        rgb[base + 1:base + width * 4:4] = line[1::bpp]
        rgb[base + 2:base + width * 4:4] = line[0::bpp]
        if alpha is not None:
            alpha[y * width:(y + 1) * width] = line[3::bpp]
        prev = bytes(line)
    values = array.array("I")
    values.frombytes(bytes(rgb))
    if sys.byteorder == "big":
        values.byteswap()
    return Shot(width, height, values), alpha


# ------------------------------------------------------------------ weston

class Weston:
    """A weston on SOCKET in the session's runtime folder: nested in the
    session's Xvfb (its X11 backend, with the desktop shell's panel at the
    top), or headless; args are more of weston's options."""

    def __init__(self, s, args=(), nested=False):
        self.s = s
        self.log = os.path.join(s.tmp, "weston.log")
        self.shots = os.path.join(s.tmp, "shots")
        os.mkdir(self.shots)
        self.env = dict(s.env)
        self.socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], SOCKET)
        backend = "x11-backend.so" if nested else "headless-backend.so"
        self.proc = subprocess.Popen(
            ["weston", f"--backend={backend}", f"--socket={SOCKET}", f"--width={SCREEN_W}",
             f"--height={SCREEN_H}", "--use-pixman", "--idle-time=0", "--no-config", "--debug",
             f"--log={self.log}", *args],
            env=self.env, cwd=s.tmp, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(s.tmp, "weston.err"), "wb"), preexec_fn=die_with_parent)
        try:
            if not wait_until(self._listening, 10, step=0.1):
                raise Failure(f"weston did not open its socket: {self.log_tail()}")
        except BaseException:
            self.close()
            raise
        self.env["WAYLAND_DISPLAY"] = SOCKET
        if nested:
            # With no X window manager nothing gives weston's window the X
            # focus, and its X11 backend passes on keys only while it has it.
            def window():
                lines = s.run("xwininfo", "-root", "-children", check_rc=False).splitlines()
                return next((line.split()[0] for line in lines if '"Weston Compositor' in line), None)

            found = wait_until(window, 10)
            check(found, "weston's X window did not appear")
            s.xdo("windowfocus", "--sync", found)
        # flurn takes the Wayland server, not the X one it is nested in.
        self.env.pop("DISPLAY", None)

    def _listening(self):
        if self.proc.poll() is not None:
            raise Failure(f"weston ended with {self.proc.returncode}: {self.log_tail()}")
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as c:
            try:
                c.connect(self.socket_path)
                return True
            except OSError:
                return False

    def log_tail(self, lines=15):
        text = ""
        for name in ("weston.log", "weston.err"):
            path = os.path.join(self.s.tmp, name)
            if os.path.exists(path):
                text += open(path, "rb").read().decode("utf-8", "replace")
        return "\n".join(text.splitlines()[-lines:])

    def shot(self):
        """The output as weston renders it: (Shot, alpha or None)."""
        for old in os.listdir(self.shots):
            os.unlink(os.path.join(self.shots, old))
        r = subprocess.run(["weston-screenshooter"], env=self.env, cwd=self.shots, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=10)
        files = glob.glob(os.path.join(self.shots, "*.png"))
        check(r.returncode == 0 and len(files) == 1,
              f"weston-screenshooter failed ({r.returncode}): {r.stderr.decode(errors='replace')!r}")
        return read_png(files[0])

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def describe(shot, alpha):
    """The most common pixels of a screenshot, for a failure message."""
    counts = collections.Counter(zip(shot.px, alpha) if alpha is not None else ((c, 255) for c in shot.px))
    return ", ".join(f"{c:06x}/alpha {a}: {n}" for (c, a), n in counts.most_common(4))


def shows_field(s, shot, alpha):
    """Every pixel opaque, and only the field and flake colours on screen."""
    if alpha is not None and any(a != 255 for a in alpha):
        return False
    return not foreign_pixels(shot, s.sprites, WHITE)


def wait_snow(s, weston, f, min_cells=5, timeout=8):
    """Waits until the output shows flurn's white field with whole flakes on
    it, over the whole screen, and returns the flakes of that frame."""
    last = None
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        check(f.running(), f"flurn ended with {f.proc.returncode}; stderr: {f.stderr()!r}")
        last = weston.shot()
        if shows_field(s, *last) and len(find_flakes(last[0], s.sprites, WHITE)[0]) >= min_cells:
            return check_snow(last[0], s.sprites, WHITE, min_cells)
        time.sleep(0.2)
    shot, alpha = last
    folder = os.environ.get("FLURN_E2E_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        shot.save_png(os.path.join(folder, "wayland-failed.png"))
    transparent = sum(1 for a in alpha if a != 255) if alpha is not None else 0
    # Qt's Wayland backing store has an alpha channel: a frame painted
    # without opaque alpha shows up here as transparent pixels.
    raise Failure(f"the output never showed snow on white over the whole screen: {describe(shot, alpha)}; "
                  f"{transparent} of {shot.w * shot.h} pixels are not opaque; "
                  f"{len(foreign_pixels(shot, s.sprites, WHITE))} are neither white nor a flake colour")


def check_quiet(f, what):
    err = f.stderr()
    # Lines of WAYLAND_DEBUG start with their time in brackets.
    bad = [line for line in err.splitlines()
           if not line.startswith("[") and any(w in line.lower() for w in FAILURE_WORDS)]
    check(not bad, f"{what}: flurn reports trouble on stderr: {bad}")
    check(f.stdout() == "", f"{what}: stdout {f.stdout()!r}")


def run_and_stop(s, weston, what, min_cells, max_cells=None, env=None, while_running=None):
    """Starts flurn on weston (with env added to weston's), checks it runs
    and draws snow, calls while_running(f) if given, ends it with SIGTERM and
    returns the [MAIN] section it wrote."""
    f = s.start(env=dict(weston.env, **(env or {})))
    time.sleep(2.0)
    check(f.running(), f"{what}: flurn ended within 2 s with {f.proc.returncode}; stderr: {f.stderr()!r}; "
                       f"weston: {weston.log_tail(5)}")
    first = set(wait_snow(s, weston, f, min_cells))
    time.sleep(0.2)
    second = set(wait_snow(s, weston, f, min_cells))
    check(len(first & second) <= len(first) // 2,
          f"{what}: {len(first & second)} of {len(first)} flakes stayed in place over 200 ms")
    if max_cells is not None:
        check(len(second) <= max_cells, f"{what}: {len(second)} whole flake cells, at most {max_cells} expected")
    if while_running:
        while_running(f)
    check_quiet(f, what)
    f.proc.send_signal(signal.SIGTERM)
    rc = f.wait_exit(2.0)
    check(rc == 0, f"{what}: exit status {rc} after SIGTERM (None: still running); stderr: {f.stderr()!r}")
    check_quiet(f, what)
    path = s.ini_path()
    check(os.path.exists(path), f"{what}: no settings file was written")
    main_section = read_ini(path).get("MAIN", {})
    missing = [k for k in SETTINGS_KEYS if k not in main_section]
    check(not missing, f"{what}: the settings file lacks {missing}: {open(path, 'rb').read()!r}")
    return main_section


# ------------------------------------------------------------------ the present's protocol

XRGB8888 = 1  # wl_shm's format code; Qt's own buffers are ARGB8888 (0)
# libwayland 1.21: "[ 1234.567]  -> wl_surface@18.commit()"; 1.23 names the
# event queue of the proxy, if it has one, and writes "#" for "@":
# "[1234.567] {Default Queue}  -> wl_surface#18.commit()".
REQUEST = re.compile(r"^\[\s*([\d.]+)\]\s+(?:\{[^}]*\}\s+)?->\s+(\w+)[@#](\d+)\.(\w+)\((.*)\)\s*$")
NEW_ID = re.compile(r"new id (\w+)[@#](\d+)")
OBJECT = re.compile(r"^\w+[@#](\d+)$")

# What flurn asks for to see its snow on Wayland: the EGL client buffer
# integration of Qt's Wayland plugin and any GL driver behind it. Qt's Gui
# library itself links the vendor-neutral dispatch libraries (libEGL.so.1,
# libGLX.so.0, libOpenGL.so.0, libGLdispatch.so.0: small, and on X11 too),
# which load no driver by themselves: they are not counted.
GL_STACK = re.compile(r"/(libEGL_\w+|libGLX_\w+|libGL\.so|libGLESv\w+|libgbm|libLLVM|libglapi|libwayland-egl"
                      r"|[\w-]+_dri\.so|libQt6WaylandEglClientHwIntegration|libqt-plugin-wayland-egl)[^/]*$")


def gl_libraries(pid):
    """The libraries of the GL stack mapped into the process."""
    with open(f"/proc/{pid}/maps") as maps:
        return sorted({line.split()[-1] for line in maps if GL_STACK.search(line.split()[-1])})


class Protocol:
    """What a client asked of the compositor, from its WAYLAND_DEBUG=client
    lines: its shared-memory pools and buffers, and each commit of each
    surface with the buffer it attached and the damage it carried. Ids are
    taken as defined at the time of each line (the compositor hands them
    out again once they are deleted)."""

    def __init__(self, text):
        self.pools = {}    # pool id: [buffer keys]
        self.buffers = {}  # buffer id: (key, width, height, format), as defined now
        self.made = []     # every buffer made: (key, width, height, format)
        self.commits = collections.defaultdict(list)  # surface id: [(time, buffer or None, [damage])]
        self.scales = collections.defaultdict(list)   # surface id: [buffer scales set]
        pending = collections.defaultdict(lambda: [None, []])
        made = 0
        for line in text.splitlines():
            m = REQUEST.match(line)
            if not m:
                continue
            when, kind, oid, request, args = float(m[1]) / 1000, m[2], m[3], m[4], m[5]
            if kind == "wl_shm" and request == "create_pool":
                self.pools[NEW_ID.search(args)[2]] = []
            elif kind == "wl_shm_pool" and request == "create_buffer":
                bid = NEW_ID.search(args)[2]
                _, _, w, h, _, fmt = [a.strip() for a in args.split(",")]
                made += 1
                self.buffers[bid] = (made, int(w), int(h), int(fmt))
                self.made.append(self.buffers[bid])
                self.pools.setdefault(oid, []).append(made)
            elif kind == "wl_surface" and request == "attach":
                target = args.split(",")[0].strip()
                named = OBJECT.match(target)
                bid = named[1] if named else None
                pending[oid][0] = self.buffers.get(bid, (None, 0, 0, None)) if bid else ("nil", 0, 0, None)
            elif kind == "wl_surface" and request == "damage_buffer":
                pending[oid][1].append(tuple(int(a) for a in args.split(",")))
            elif kind == "wl_surface" and request == "set_buffer_scale":
                self.scales[oid].append(int(args))
            elif kind == "wl_surface" and request == "commit":
                self.commits[oid].append((when, *pending.pop(oid, [None, []])))

    def own(self, width=None, height=None):
        """The keys of the XRGB8888 buffers (of width x height)."""
        return {key for key, w, h, fmt in self.made
                if fmt == XRGB8888 and (width is None or (w, h) == (width, height))}


def check_direct(text, width, height, scale, what, max_damage=2 * 91, min_rate=10):
    """flurn presented on its own: XRGB8888 buffers of the window's size in
    device pixels (at the end), at least two in a pool of its own, attached
    to the window's surface, one attach to each commit and nothing of Qt's,
    at least min_rate commits a second, each damaging the changed squares
    only: at most max_damage rectangles (two squares a flake), a small part
    of the screen, after the first full frames. Returns the window's
    commits."""
    p = Protocol(text)
    sized = p.own(width, height)
    check(any(len(sized & set(keys)) >= 2 for keys in p.pools.values()),
          f"{what}: no pool with two XRGB8888 buffers of {width}x{height}; pools {p.pools}, "
          f"buffers {sorted(set((w, h, fmt) for _, w, h, fmt in p.made))}; "
          f"flurn said {[line for line in text.splitlines() if line.startswith('flurn')]}")
    own = p.own()
    surfaces = [sid for sid, commits in p.commits.items() if any(c[1] and c[1][0] in own for c in commits)]
    check(len(surfaces) == 1, f"{what}: {len(surfaces)} surfaces show flurn's buffers")
    commits = p.commits[surfaces[0]]
    first = next(i for i, c in enumerate(commits) if c[1] and c[1][0] in own)
    shown = commits[first:]
    foreign = [c for c in shown if c[1] and c[1][0] not in own]
    check(not foreign, f"{what}: {len(foreign)} commits of the window attach buffers not flurn's: {foreign[:2]}")
    # Qt commits its own state now and then (its answers to the shell's
    # configure events), never a buffer.
    bare = [c for c in shown if not c[1]]
    check(len(bare) <= max(5, len(shown) // 20),
          f"{what}: {len(bare)} of {len(shown)} commits of the window without a buffer of flurn's")
    framed = [c for c in shown if c[1]]
    check(any(c[1][0] in sized for c in framed), f"{what}: no {width}x{height} buffer was shown")
    span = framed[-1][0] - framed[0][0]
    check(len(framed) >= 20 and len(framed) >= min_rate * span,
          f"{what}: {len(framed)} frames committed in {span:.1f} s")
    area = width * height
    later = framed[3:]
    # A commit after a frame that waited for the compositor carries the
    # squares of both: a few may have more.
    too_many = [len(c[2]) for c in later if len(c[2]) > max_damage]
    check(len(too_many) <= len(later) // 10,
          f"{what}: {len(too_many)} of {len(later)} commits damage more than {max_damage} rectangles "
          f"(up to {max(too_many or [0])}; the changed squares are at most {max_damage})")
    outside = [(r, c[1][1:3]) for c in framed for r in c[2]
               if r[0] < 0 or r[1] < 0 or r[0] + r[2] > c[1][1] or r[1] + r[3] > c[1][2]]
    check(not outside, f"{what}: damage outside the buffer attached: {outside[:3]}")
    big = [c for c in later if sum(r[2] * r[3] for r in c[2]) > area // 5]
    check(len(big) <= len(later) // 10,
          f"{what}: {len(big)} of {len(later)} commits damage more than a fifth of the screen")
    if scale != 1:
        check(p.scales[surfaces[0]] and p.scales[surfaces[0]][-1] == scale,
              f"{what}: buffer scales set {p.scales[surfaces[0]]}, {scale} expected")
    return framed


FALLBACK_LINE = "flurn: Qt paints the frames on Wayland"


# ------------------------------------------------------------------ sway

SWAY_CONFIG = """\
xwayland disable
output * bg #336699 solid_color
default_border normal
bar {
    position top
}
"""


class Sway:
    """sway nested in the session's Xvfb, run as nobody when we are root."""

    def __init__(self, s):
        require_tools(s.exe, ("sway", "swaymsg"))
        self.s = s
        ids = {}
        if os.geteuid() == 0:
            try:
                pw = pwd.getpwnam("nobody")
            except KeyError:
                skip("sway does not run as root, and there is no user nobody to run it as")
            env = s.env_for_user("nobody")
            ids = {"user": pw.pw_uid, "group": pw.pw_gid, "extra_groups": []}
        else:
            env = dict(s.env)
        self.runtime = env["XDG_RUNTIME_DIR"]
        config = os.path.join(s.tmp, "sway.config")
        with open(config, "w") as c:
            c.write(SWAY_CONFIG)
        os.chmod(config, 0o644)
        env.update(WLR_BACKENDS="x11", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1", LIBGL_ALWAYS_SOFTWARE="1")
        self.log = os.path.join(s.tmp, "sway.log")
        self.proc = subprocess.Popen(["sway", "-c", config], env=env, cwd=self.runtime, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=open(self.log, "wb"),
                                     preexec_fn=die_with_parent, **ids)
        s.procs.append(self.proc)
        self.ipc = wait_until(self._sockets, 15, step=0.1)
        check(self.ipc, f"sway did not open its sockets: {self.log_tail()}")
        # flurn keeps the session's own runtime folder and takes the
        # compositor's socket by its path.
        self.env = dict(s.env, WAYLAND_DISPLAY=self.wayland, QT_QPA_PLATFORM="wayland")
        self.env.pop("DISPLAY", None)
        check(wait_until(lambda: self.outputs(), 10), f"sway shows no output: {self.log_tail()}")

    def _sockets(self):
        if self.proc.poll() is not None:
            raise Failure(f"sway ended with {self.proc.returncode}: {self.log_tail()}")
        ipc = glob.glob(os.path.join(self.runtime, "sway-ipc.*.sock"))
        wayland = [p for p in glob.glob(os.path.join(self.runtime, "wayland-*")) if not p.endswith(".lock")]
        if not ipc or not wayland:
            return None
        self.wayland = wayland[0]
        return ipc[0]

    def log_tail(self, lines=15):
        text = open(self.log, "rb").read().decode("utf-8", "replace") if os.path.exists(self.log) else ""
        return "\n".join(text.splitlines()[-lines:])

    def msg(self, *args):
        r = subprocess.run(["swaymsg", "-s", self.ipc, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=30)
        check(r.returncode == 0, f"swaymsg {args} failed: {r.stderr.decode(errors='replace')}")
        return json.loads(r.stdout.decode())

    def outputs(self):
        """{name: (width, height)} of the active outputs."""
        return {o["name"]: (o["rect"]["width"], o["rect"]["height"]) for o in self.msg("-t", "get_outputs")
                if o.get("active")}

    def views(self):
        """(name, focused, fullscreen_mode, (x, y, width, height)) of every window."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                r = node["rect"]
                found.append((node.get("name"), node["focused"], node.get("fullscreen_mode"),
                              (r["x"], r["y"], r["width"], r["height"])))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)

        walk(self.msg("-t", "get_tree"))
        return found


def snow_over(s, w, h, field=WHITE, skip=None):
    """Whether the top left w x h of the X screen (the nested compositor's
    output) shows only the field and whole flakes (outside skip), none of
    the compositor's own pixels."""
    return not foreign_pixels(s.shot().top_left(w, h), s.sprites, field, skip)


def fullscreen_report(sway):
    return f"sway's windows: {sway.views()}, outputs {sway.outputs()}"


def covers_output(sway, size):
    """flurn's one window is focused, full-screen and exactly the output."""
    views = sway.views()
    return (len(views) == 1 and views[0][0] == "flurn" and views[0][1] and views[0][2] == 1
            and views[0][3] == (0, 0, *size))


def stays(predicate, seconds):
    """Whether predicate holds now and over the next seconds (a compositor
    answers a state request a little later)."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not predicate():
            return False
        time.sleep(0.2)
    return predicate()


def quit_by_key(s, f, what):
    # Keys reach the nested compositor while the X pointer is over its
    # window, whatever size its output has now.
    s.xdo("mousemove", "10", "10")
    time.sleep(0.2)
    s.key("a")
    rc = f.wait_exit(5)
    check(rc == 0, f"{what}: a key did not quit (exit status {rc}; stderr {f.stderr()[-300:]!r})")
    return check_settings_after_exit(s.tmp)


def open_chooser(s, downs=DOWN_TO_OPEN_FILE, skip=None, quick=False):
    """The chooser from the menu, which takes downs presses of Down to reach
    画像ファイルを開く; returns the chooser's box on the screen outside skip.
    The chooser need not be a window the compositor lists (on Wayland it is
    a popup). quick: the keys are released at once, before the chooser is
    made."""
    open_menu(s, 100, 100, skip=skip)
    if quick:
        s.xdo("key", "--delay", "0", *(["Down"] * downs), "Return")
    else:
        choose(s, downs)
    time.sleep(1.0)

    # The menu's own box may still be up a moment: the chooser is the box of
    # a chooser's size.
    def chooser_box():
        box = menu_box(s, WHITE, skip)
        return box if box and box[2] - box[0] > 300 and box[3] - box[1] > 200 else None

    box = wait_until(chooser_box, 10)
    check(box, f"no chooser appeared (saw {menu_box(s, WHITE, skip)})")
    time.sleep(0.5)
    return box


DOWN_TO_DISPLAY = 6  # from the opened menu to 640x480 16BitColor


def open_menu_anywhere(s, x, y):
    """Right-clicks at (x, y) and returns the box of the menu it opened: the
    pixels that are now neither field nor flake and were before (the menu
    need not open at the click: a compositor may tell Qt an old pointer
    position; whatever else of the compositor shows stays out)."""
    allowed = s.sprites.colours | {WHITE}
    before = s.shot()
    # A motion first: weston gives the pointer back to the window under a
    # closed menu at the next motion only.
    s.xdo("mousemove", str(x - 40), str(y - 40))
    time.sleep(0.2)
    s.click(x, y, 3)

    def menu():
        after = s.shot()
        new = [i for i, c in enumerate(after.px) if c not in allowed and before.px[i] in allowed]
        if not new:
            return None
        xs, ys = [i % after.w for i in new], [i // after.w for i in new]
        box = (min(xs), min(ys), max(xs) + 1, max(ys) + 1)
        return box if 100 <= box[2] - box[0] <= 500 and 250 <= box[3] - box[1] <= 700 else None

    box = wait_until(menu, 8, step=0.2)
    check(box, f"a right click at ({x}, {y}) opened no menu")
    time.sleep(0.3)
    return box


def choose_display_item(s):
    """Chooses 640x480 16BitColor, which cannot be had here, and checks that
    it greyed out."""
    open_menu_anywhere(s, 500, 300)
    choose(s, DOWN_TO_DISPLAY)
    time.sleep(1.5)
    box = open_menu_anywhere(s, 500, 300)
    # Off the captions: weston draws its pointer into the output.
    s.xdo("mousemove", str(SCREEN_W - 1), str(SCREEN_H - 1))
    time.sleep(0.3)
    shot = s.shot()
    lines = dark_text_lines(shot, box)
    if lines != ENABLED_WITHOUT_PICTURE - 1:
        saved_shot(shot, "display-item-menu.png")
    s.key("Escape")

    def menu_gone():
        shot, allowed = s.shot(), s.sprites.colours | {WHITE}
        return all(shot.at(x, y) in allowed for y in range(box[1], box[3]) for x in range(box[0], box[2]))

    check(wait_until(menu_gone, 5), "Escape left the menu open")
    check(lines == ENABLED_WITHOUT_PICTURE - 1, f"{lines} captions in full colour after the display item, "
                                                f"{ENABLED_WITHOUT_PICTURE - 1} expected (the item greyed)")


# ------------------------------------------------------------------ cases

def case_smoke(exe, src):
    """flurn runs on a Wayland compositor: full-screen snow on white, SIGTERM
    ends it with status 0, and the settings come back with DISP 0, since the
    640x480 mode cannot be set there."""
    require_tools(exe)
    with Session(exe, src) as s:
        weston = Weston(s, nested=True)
        try:
            # A first start: defaults, light snow.
            saved = run_and_stop(s, weston, "first start", 5, LIGHT_MAX_CELLS)
            expected = {"FILE": "", "DISP": "0", "HAIKEI": "0", "FLURN": "3", "FUBUKI": "0"}
            got = {k: saved[k] for k in SETTINGS_KEYS}
            check(got == expected, f"first start saved {got}, expected {expected}")

            # Asked for 640x480: the switch fails quietly, the window still
            # covers the screen, and DISP is written back as 0; heavy snow and
            # the blizzard are kept.
            with open(s.ini_path(), "wb") as ini:
                ini.write(b"[MAIN]\r\nFILE=\r\nDISP=1\r\nHAIKEI=0\r\nFLURN=1\r\nFUBUKI=1\r\n")
            saved = run_and_stop(s, weston, "DISP=1", HEAVY_MIN_CELLS)
            expected = {"FILE": "", "DISP": "0", "HAIKEI": "0", "FLURN": "1", "FUBUKI": "1"}
            got = {k: saved[k] for k in SETTINGS_KEYS}
            check(got == expected, f"start with DISP=1 saved {got}, expected {expected}")
            check(weston.proc.poll() is None, f"weston ended: {weston.log_tail()}")
        finally:
            weston.close()


def case_sway_chooser(exe, src):
    """Under sway the chooser has the keys as soon as it opens: it refuses a
    typed name of no file and stays open, a typed path and Return open the
    picture, Escape closes it again, and the next key ends flurn with status
    0 and the picture saved."""
    require_tools(exe, ())
    with Session(exe, src) as s:
        sway = Sway(s)
        picture = os.path.join(s.tmp, "pattern.bmp")
        write_bmp24(picture, PICTURE_W, PICTURE_H, pattern)
        f = s.start(env=dict(sway.env, WAYLAND_DEBUG="client"))
        check(wait_until(lambda: covers_output(sway, (SCREEN_W, SCREEN_H)) and snow_over(s, SCREEN_W, SCREEN_H), 15),
              f"flurn did not come up full-screen; {fullscreen_report(sway)}; stderr {f.stderr()[-300:]!r}")

        box = open_chooser(s)
        # A name that names no file is refused: the chooser stays open.
        s.xdo("type", "--delay", "20", os.path.join(s.tmp, "nothing-here.bmp"))
        time.sleep(0.3)
        s.key("Return")
        time.sleep(1.5)
        check(f.running(), "a missing file in the chooser ended flurn")
        check(menu_box(s, WHITE) == box, f"the chooser did not stay open on a missing file ({menu_box(s, WHITE)})")
        s.key("ctrl+a")
        s.xdo("type", "--delay", "20", picture)
        time.sleep(0.3)
        centre = (PICTURE_AT[0] + 150, PICTURE_AT[1] + 100)
        for _ in range(2):  # the first Return may only take the completer's suggestion
            s.key("Return")
            if wait_until(lambda: s.shot().at(*centre) == pattern(150, 100), 3):
                break
        check(s.shot().at(*centre) == pattern(150, 100),
              f"the path typed into the chooser opened nothing; {fullscreen_report(sway)}")
        on_picture = (*PICTURE_AT, PICTURE_AT[0] + PICTURE_W, PICTURE_AT[1] + PICTURE_H)
        check(wait_until(lambda: not foreign_pixels(s.shot(), s.sprites, WHITE, skip=on_picture), 5),
              "the chooser stayed on the screen after the picture was opened")
        check_picture(s.shot(), s)

        # With a picture, 画像ファイル無し comes first and 画像ファイルを開く second.
        open_chooser(s, DOWN_TO_OPEN_FILE + 1, on_picture)
        s.key("Escape")
        check(wait_until(lambda: s.shot().at(*centre) == pattern(150, 100) and not foreign_pixels(
            s.shot(), s.sprites, WHITE, skip=on_picture), 5),
              f"Escape did not close the chooser; {fullscreen_report(sway)}")
        check(covers_output(sway, (SCREEN_W, SCREEN_H)), f"after the chooser: {fullscreen_report(sway)}")
        saved = quit_by_key(s, f, "after the chooser")
        check(saved["FILE"] == picture, f"FILE saved as {saved['FILE']!r}")
        check_direct(f.stderr(), SCREEN_W, SCREEN_H, 1, "through the chooser", min_rate=0)


def case_sway_fullscreen(exe, src):
    """Under sway flurn stays full-screen, over the bar, through the display
    item (which greys out) and through a change of the output's size, each
    on a start of its own; a key then ends it with status 0 and DISP=0."""
    require_tools(exe, ())
    with Session(exe, src) as s:
        sway = Sway(s)
        name = next(iter(sway.outputs()))

        def display_item():
            choose_display_item(s)
            return SCREEN_W, SCREEN_H

        def output_size():
            sway.msg("output", name, "resolution", "800x600")
            check(wait_until(lambda: sway.outputs()[name] == (800, 600), 10), f"outputs: {sway.outputs()}")
            return 800, 600

        faults = []
        for what, change in (("the display item", display_item), ("an output size change", output_size)):
            sway.msg("output", name, "resolution", f"{SCREEN_W}x{SCREEN_H}")
            if os.path.exists(s.ini_path()):
                os.remove(s.ini_path())
            f = s.start(env=dict(sway.env, WAYLAND_DEBUG="client"))
            check(wait_until(lambda: covers_output(sway, (SCREEN_W, SCREEN_H)) and snow_over(s, SCREEN_W, SCREEN_H),
                             15), f"flurn did not come up full-screen; {fullscreen_report(sway)}")
            size = change()
            time.sleep(1.0)
            if not stays(lambda: covers_output(sway, size) and snow_over(s, *size), 2):
                faults.append(f"after {what}: {fullscreen_report(sway)}")
            saved = quit_by_key(s, f, f"after {what}")
            check(saved["DISP"] == "0", f"after {what}: DISP saved as {saved['DISP']!r}")
            # After an output's size change, buffers of the new size.
            check_direct(f.stderr(), *size, 1, f"through {what}", min_rate=0)
        check(not faults, "flurn left full-screen " + "; ".join(faults))


def case_sway_hidden(exe, src):
    """Under sway, while flurn's workspace is not shown, flurn commits
    nothing (the compositor sends no frame callback) and keeps running; back
    on it, the first commit brings the whole of what changed meanwhile: the
    output shows the snow pixel for pixel, moving, on flurn's own buffers.
    The compositor's configures and exposes on the way put no frame without
    its flakes: held stopped while its workspace comes back, flurn shows the
    last frame it drew before it was hidden, snow and all."""
    require_tools(exe, ())
    with Session(exe, src) as s:
        sway = Sway(s)
        f = s.start(env=dict(sway.env, WAYLAND_DEBUG="client"))
        check(wait_until(lambda: covers_output(sway, (SCREEN_W, SCREEN_H)) and snow_over(s, SCREEN_W, SCREEN_H), 15),
              f"flurn did not come up full-screen; {fullscreen_report(sway)}")

        def commits():
            p = Protocol(f.stderr())
            own = p.own()
            return sum(1 for cs in p.commits.values() for c in cs if c[1] and c[1][0] in own)

        sway.msg("workspace", "2")
        check(wait_until(lambda: not snow_over(s, SCREEN_W, SCREEN_H), 10), "workspace 2 still shows flurn")
        time.sleep(0.5)
        before = commits()
        time.sleep(2.0)
        hidden = commits() - before
        check(f.running(), f"flurn ended while hidden: {f.proc.returncode}")
        check(hidden <= 2, f"{hidden} commits in 2 s while flurn's workspace was not shown")
        f.proc.send_signal(signal.SIGSTOP)
        try:
            sway.msg("workspace", "1")
            check(wait_until(lambda: snow_over(s, SCREEN_W, SCREEN_H), 10),
                  f"back on its workspace, flurn (stopped) does not show; {fullscreen_report(sway)}")
            try:
                check_snow(s.shot().top_left(SCREEN_W, SCREEN_H), s.sprites, WHITE, 5)
            except Failure as e:
                raise Failure(f"back on its workspace, before flurn draws again: {e}") from None
        finally:
            f.proc.send_signal(signal.SIGCONT)
        check(wait_until(lambda: covers_output(sway, (SCREEN_W, SCREEN_H)) and snow_over(s, SCREEN_W, SCREEN_H), 10),
              f"back on its workspace, flurn does not show; {fullscreen_report(sway)}")
        first = set(check_snow(s.shot().top_left(SCREEN_W, SCREEN_H), s.sprites, WHITE, 5))
        time.sleep(0.3)
        second = set(check_snow(s.shot().top_left(SCREEN_W, SCREEN_H), s.sprites, WHITE, 5))
        check(len(first & second) <= len(first) // 2,
              f"back on its workspace: {len(first & second)} of {len(first)} flakes stayed in place over 300 ms")
        check(commits() > before + hidden, "no commit once flurn's workspace was shown again")
        quit_by_key(s, f, "after its workspace was hidden")
        check_direct(f.stderr(), SCREEN_W, SCREEN_H, 1, "through a hidden workspace", min_rate=0)


def case_weston_nested(exe, src):
    """Under weston with its panel, flurn stays full-screen over the panel
    through the display item, and the chooser takes Escape at once, however
    quickly the keys that picked it were released; a key then ends flurn
    with status 0."""
    require_tools(exe, ("weston",))
    with Session(exe, src) as s:
        weston = Weston(s, nested=True)
        try:
            f = s.start(env=dict(weston.env, WAYLAND_DEBUG="client"))
            check(wait_until(lambda: snow_over(s, SCREEN_W, SCREEN_H), 15),
                  f"flurn did not cover weston's output; stderr {f.stderr()[-300:]!r}; {weston.log_tail(5)}")
            choose_display_item(s)
            time.sleep(1.0)
            bad = foreign_pixels(s.shot(), s.sprites, WHITE)
            check(not bad, f"after the display item {len(bad)} pixels are not flurn's (weston's panel?), "
                           f"e.g. {[(x, y, f'{c:06x}') for x, y, c in bad[:3]]}")
            # Picked with keys released at once, the chooser is made after
            # the release, and weston refuses a popup that answers an input
            # older than the latest: the chooser must show all the same.
            for quick in (False, True):
                open_chooser(s, quick=quick)
                s.key("Escape")
                # weston shows the pointer of the last surface under it until
                # it moves: it is parked in a corner, out of the check.
                s.xdo("mousemove", str(SCREEN_W - 1), str(SCREEN_H - 1))
                corner = (SCREEN_W - 24, SCREEN_H - 24, SCREEN_W, SCREEN_H)
                check(wait_until(lambda: snow_over(s, SCREEN_W, SCREEN_H, skip=corner), 5),
                      f"Escape did not close the chooser (keys released {'at once' if quick else 'as typed'})")
            saved = quit_by_key(s, f, "after the chooser")
            check(saved["DISP"] == "0", f"DISP saved as {saved['DISP']!r}")
            check_direct(f.stderr(), SCREEN_W, SCREEN_H, 1, "through the menu and the chooser", min_rate=0)
        finally:
            weston.close()


def case_direct(exe, src):
    """On weston at output scales 1 and 2, flurn shows its frames on its own
    (see check_direct), loads no GL stack, and shows the snow pixel for pixel
    over the whole output, flakes 16 x 16 device pixels, moving; with the
    direct present forced off, Qt paints the same, says so once, and flurn's
    buffers are not used."""
    require_tools(exe)
    heavy = b"[MAIN]\r\nFILE=\r\nDISP=0\r\nHAIKEI=0\r\nFLURN=1\r\nFUBUKI=0\r\n"
    debug = {"WAYLAND_DEBUG": "client"}
    for scale, forced in ((1, False), (2, False), (1, True)):
        what = f"scale {scale}" + (", Qt's painting forced" if forced else "")
        with Session(exe, src) as s:
            # Nested, where a seat activates flurn's window above the panel;
            # the X11 backend's window is the output's size times its scale.
            args = ("--scale=2", f"--width={SCREEN_W // 2}", f"--height={SCREEN_H // 2}") if scale == 2 else ()
            weston = Weston(s, args, nested=True)
            try:
                with open(s.ini_path(), "wb") as ini:
                    ini.write(heavy)
                seen = {}

                def inspect(f):
                    seen["gl"] = gl_libraries(f.pid)
                    seen["f"] = f

                env = dict(debug, FLURN_WAYLAND_PRESENT="qt") if forced else debug
                run_and_stop(s, weston, what, HEAVY_MIN_CELLS, env=env, while_running=inspect)
                check(not seen["gl"], f"{what}: the GL stack is mapped: {seen['gl']}")
                err = seen["f"].stderr()
                said = [line for line in err.splitlines() if line.startswith(FALLBACK_LINE)]
                if forced:
                    check(said == [f"{FALLBACK_LINE}: FLURN_WAYLAND_PRESENT=qt"],
                          f"{what}: the fallback was said {said}")
                    own = Protocol(err).own()
                    check(not own, f"{what}: flurn made {len(own)} buffers of its own")
                else:
                    check(not said, f"{what}: {said}")
                    check_direct(err, SCREEN_W, SCREEN_H, scale, what)
            finally:
                weston.close()


CASES = {
    "direct": case_direct,
    "smoke": case_smoke,
    "sway_chooser": case_sway_chooser,
    "sway_fullscreen": case_sway_fullscreen,
    "sway_hidden": case_sway_hidden,
    "weston_nested": case_weston_nested,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
