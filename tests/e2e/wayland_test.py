"""End-to-end: flurn under a Wayland compositor.

Each case starts its own headless weston (pixman renderer, desktop shell) on
a socket in the session's private XDG_RUNTIME_DIR, and runs the copied flurn
on it with QT_QPA_PLATFORM=wayland and no DISPLAY. There the X11 paths are
out of play: Qt paints the frames, and the only display mode listed is the
one in force. Screenshots come from weston-screenshooter, which weston
serves only with --debug.

Headless weston has no input devices, so nothing here types or clicks: the
cases end flurn with SIGTERM.

Skipped (77) when weston, weston-screenshooter or Qt's Wayland platform
plugin is missing.
"""

import array
import collections
import glob
import os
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
                     check_snow, die_with_parent, find_flakes, foreign_pixels, main, read_ini, wait_until)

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


def require_tools(exe):
    for tool in ("weston", "weston-screenshooter"):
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
    """A headless weston on SOCKET in the session's runtime folder; args are
    more of weston's options."""

    def __init__(self, s, args=()):
        self.s = s
        self.log = os.path.join(s.tmp, "weston.log")
        self.shots = os.path.join(s.tmp, "shots")
        os.mkdir(self.shots)
        self.env = dict(s.env)
        self.socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], SOCKET)
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", f"--width={SCREEN_W}",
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
    bad = [line for line in err.splitlines() if any(w in line.lower() for w in FAILURE_WORDS)]
    check(not bad, f"{what}: flurn reports trouble on stderr: {bad}")
    check(f.stdout() == "", f"{what}: stdout {f.stdout()!r}")


def run_and_stop(s, weston, what, min_cells, max_cells=None):
    """Starts flurn on weston, checks it runs and draws snow, ends it with
    SIGTERM and returns the [MAIN] section it wrote."""
    f = s.start(env=weston.env)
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


# ------------------------------------------------------------------ cases

def case_smoke(exe, src):
    """flurn runs on a Wayland compositor: full-screen snow on white, SIGTERM
    ends it with status 0, and the settings come back with DISP 0, since the
    640x480 mode cannot be set there."""
    require_tools(exe)
    with Session(exe, src, display=False) as s:
        weston = Weston(s)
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


CASES = {
    "smoke": case_smoke,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
