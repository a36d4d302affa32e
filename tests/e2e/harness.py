"""Runs flurn as a user would, on a private Xvfb, and reads the screen back.

Every test case gets a Session: its own X server (Xvfb picks a free display
through -displayfd), its own temporary folder holding a copy of the
executable (so the settings file lands there) and its own XDG_RUNTIME_DIR
(so the one-instance lock is private to the case). Everything started is
ended when the session closes, also when the test fails or is killed:
children are bound to the test process with PR_SET_PDEATHSIG.

Screenshots are taken with xwd and parsed here; the expected flake pixels
come from the sprite strips under assets/.
"""

import array
import ctypes
import ctypes.util
import functools
import os
import pwd
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SCREEN_W, SCREEN_H = 1024, 768
WHITE, BLACK = 0xFFFFFF, 0x000000

_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def _on_term(signum, _frame):
    raise SystemExit(128 + signum)


signal.signal(signal.SIGTERM, _on_term)
signal.signal(signal.SIGHUP, _on_term)


class Failure(AssertionError):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def wait_until(predicate, timeout, step=0.05):
    """Polls predicate until it returns something true; returns it or None."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(step)


# ---------------------------------------------------------------- pictures

def read_bmp24(path):
    """A 24-bit uncompressed BMP as (width, height, [0xRRGGBB] rows top down)."""
    data = open(path, "rb").read()
    check(data[:2] == b"BM", f"{path}: not a BMP")
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    check(bits == 24, f"{path}: {bits} bits per pixel")
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        src = y if height < 0 else abs(height) - 1 - y
        base = offset + src * stride
        rows.append([data[base + 3 * x + 2] << 16 | data[base + 3 * x + 1] << 8 | data[base + 3 * x]
                     for x in range(width)])
    return width, abs(height), rows


def write_bmp24(path, width, height, colour_at):
    """Writes a 24-bit bottom-up BMP; colour_at(x, y) gives 0xRRGGBB."""
    stride = (width * 3 + 3) & ~3
    body = bytearray()
    for y in range(height - 1, -1, -1):
        row = bytearray()
        for x in range(width):
            c = colour_at(x, y)
            row += bytes((c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF))
        row += b"\0" * (stride - len(row))
        body += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + body)


def _png_chunk(kind, payload):
    return (struct.pack(">I", len(payload)) + kind + payload
            + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))


def _write_png_file(path, width, height, bit_depth, colour_type, idat):
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(_png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)))
        f.write(_png_chunk(b"IDAT", idat))
        f.write(_png_chunk(b"IEND", b""))


def write_png(path, width, height, pixels):
    """Writes 0xRRGGBB pixels (row by row) as an RGB PNG."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for c in pixels[y * width:(y + 1) * width]:
            raw += bytes(((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF))
    _write_png_file(path, width, height, 8, 2, zlib.compress(bytes(raw), 6))


def write_png_bands(path, width, height, bit_depth, colour_type, band):
    """Writes a large PNG fast: band (a list of rows of raw samples, without
    their filter bytes) repeats down the picture, whose height is a multiple
    of its length. The band is compressed once, its stream flushed so that it
    stands alone, and that stream repeated."""
    check(height % len(band) == 0, "the height is no multiple of the band")
    raw = b"".join(b"\0" + row for row in band)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = packer.compress(raw) + packer.flush(zlib.Z_FULL_FLUSH)
    repeats = height // len(band)
    adler = 1
    for _ in range(repeats):
        adler = zlib.adler32(raw, adler)
    idat = b"\x78\xda" + block * repeats + packer.flush(zlib.Z_FINISH) + struct.pack(">I", adler)
    _write_png_file(path, width, height, bit_depth, colour_type, idat)


class Shot:
    """A screenshot: width, height and 0xRRGGBB values row by row."""

    def __init__(self, width, height, px):
        self.w, self.h, self.px = width, height, px

    def at(self, x, y):
        return self.px[y * self.w + x]

    def top_left(self, w, h):
        """The top left w x h of the screenshot (a nested compositor's output
        at the top of its X server), as a screenshot of its own."""
        if (w, h) == (self.w, self.h):
            return self
        px = array.array("I")
        for y in range(h):
            px.extend(self.px[y * self.w:y * self.w + w])
        return Shot(w, h, px)

    def save_png(self, path, crop=None):
        x0, y0, w, h = crop or (0, 0, self.w, self.h)
        rows = [self.px[(y0 + y) * self.w + x0:(y0 + y) * self.w + x0 + w] for y in range(h)]
        write_png(path, w, h, [c for row in rows for c in row])


def parse_xwd(data):
    """An XWD dump of a TrueColor screen (24 or 32 bits per pixel)."""
    fields = struct.unpack_from(">25I", data, 0)
    (header_size, _version, pixmap_format, depth, width, height, _xoff, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask, _bits_rgb,
     _cmap_entries, ncolors) = fields[:20]
    check(pixmap_format == 2 and bits_per_pixel in (24, 32) and depth >= 24,
          f"unexpected XWD layout: format {pixmap_format}, depth {depth}, {bits_per_pixel} bpp")
    check((red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF),
          f"unexpected colour masks {red_mask:x} {green_mask:x} {blue_mask:x}")
    start = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    # Gather every pixel's low three bytes (blue, green, red) into a
    # little-endian 32-bit buffer, whatever the dump's own layout.
    out = bytearray(width * height * 4)
    order = (0, 1, 2) if byte_order == 0 else ((3, 2, 1) if step == 4 else (2, 1, 0))
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + step * width]
        base = y * width * 4
        for k, src in enumerate(order):
            out[base + k:base + width * 4:4] = row[src::step]
    values = array.array("I")
    check(values.itemsize == 4, "array('I') is not 32 bits here")
    values.frombytes(bytes(out))
    if sys.byteorder == "big":
        values.byteswap()
    return Shot(width, height, values)


# ------------------------------------------------------------------ sprites

class Sprites:
    """The three 16x16 flake cells as they land on a plain field."""

    def __init__(self, source_dir):
        _, _, colour = read_bmp24(os.path.join(source_dir, "assets", "flake-colour.bmp"))
        _, _, mask = read_bmp24(os.path.join(source_dir, "assets", "flake-mask.bmp"))
        self.cells = {}  # kind -> [(dx, dy, colour or None)]
        self.colours = set()
        for kind in (1, 2, 3):
            cell = []
            for dy in range(16):
                for dx in range(16):
                    inside = mask[dy][(kind - 1) * 16 + dx] == BLACK
                    c = colour[dy][(kind - 1) * 16 + dx] if inside else None
                    cell.append((dx, dy, c))
                    if inside:
                        self.colours.add(c)
            self.cells[kind] = cell

    def expected(self, kind, field):
        return [(dx, dy, field if c is None else c) for dx, dy, c in self.cells[kind]]


def find_flakes(shot, sprites, field, region=None):
    """Finds whole flake cells, pixel-exact, on a plain field.

    Returns (flakes, stray): flakes as (kind, x, y) of each cell found, and
    the number of pixels off the field that no found cell explains (flakes
    cut by the screen's edge, overlaps, a frame caught mid-present).
    """
    W, H, px = shot.w, shot.h, shot.px
    x0, y0, x1, y1 = region or (0, 0, W, H)
    off = [i for i, c in enumerate(px) if c != field]
    if region:
        off = [i for i in off if x0 <= i % W < x1 and y0 <= i // W < y1]
    templates = {}
    for kind in (3, 2, 1):
        cell = sprites.expected(kind, field)
        anchor = next((dx, dy) for dx, dy, c in cell if c != field)
        templates[kind] = (cell, anchor)
    claimed = set()
    flakes = []
    for i in off:
        if i in claimed:
            continue
        x, y = i % W, i // W
        for kind, (cell, (ax, ay)) in templates.items():
            ox, oy = x - ax, y - ay
            if ox < 0 or oy < 0 or ox + 16 > W or oy + 16 > H:
                continue
            if all(px[(oy + dy) * W + ox + dx] == c for dx, dy, c in cell):
                flakes.append((kind, ox, oy))
                claimed.update((oy + dy) * W + ox + dx for dx, dy, c in cell if c != field)
                break
    return flakes, len(off) - len(claimed)


def foreign_pixels(shot, sprites, field, skip=None):
    """Pixels that are neither the field nor a flake colour, outside skip."""
    allowed = sprites.colours | {field}
    W = shot.w
    bad = []
    for i, c in enumerate(shot.px):
        if c in allowed:
            continue
        x, y = i % W, i // W
        if skip and skip[0] <= x < skip[2] and skip[1] <= y < skip[3]:
            continue
        bad.append((x, y, c))
    return bad


def check_snow(shot, sprites, field, min_flakes=5):
    """The whole screen is the field with exact flakes on it."""
    bad = foreign_pixels(shot, sprites, field)
    check(not bad, f"{len(bad)} pixels are neither field {field:06x} nor flake colours, "
                   f"e.g. {[(x, y, f'{c:06x}') for x, y, c in bad[:5]]}")
    flakes, stray = find_flakes(shot, sprites, field)
    found = sum(sum(1 for _, _, c in sprites.cells[k] if c is not None and c != field) for k, _, _ in flakes)
    check(len(flakes) >= min_flakes, f"only {len(flakes)} whole flake cells on screen")
    check(found >= 0.6 * (found + stray), f"{stray} flake pixels belong to no whole cell ({found} do)")
    return flakes


# ------------------------------------------------------------------ cursor

@functools.lru_cache(maxsize=None)
def _xlib():
    """libX11 with the prototypes the probes below share."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetAtomName.restype = ctypes.c_void_p
    x11.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    return x11


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong),
                ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def visible_cursor_pixels(display):
    """Pixels of the current pointer image with any opacity (XFixes)."""
    x11 = _xlib()
    xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
    xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, f"cannot open {display} for the cursor probe")
    try:
        ev, err = ctypes.c_int(), ctypes.c_int()
        check(xfixes.XFixesQueryExtension(dpy, ctypes.byref(ev), ctypes.byref(err)), "no XFIXES")
        img = xfixes.XFixesGetCursorImage(dpy)
        check(bool(img), "XFixesGetCursorImage failed")
        c = img.contents
        count = sum(1 for i in range(c.width * c.height) if (c.pixels[i] >> 24) & 0xFF)
        x11.XFree(ctypes.cast(img, ctypes.c_void_p))
        return count
    finally:
        x11.XCloseDisplay(dpy)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_delete_window(display, window):
    """What a window manager sends when the user closes a window."""
    x11 = _xlib()
    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, f"cannot open {display}")
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        ev.xclient.l[1] = 0  # CurrentTime
        check(x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev)), "XSendEvent failed")
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


class _XResClient(ctypes.Structure):
    _fields_ = [("resource_base", ctypes.c_ulong), ("resource_mask", ctypes.c_ulong)]


class _XResType(ctypes.Structure):
    _fields_ = [("resource_type", ctypes.c_ulong), ("count", ctypes.c_uint)]


def server_resources(display):
    """What the server holds for its clients (X-Resource), summed over all of
    them but the asking one: {resource type name: count}, with the pixmaps'
    approximate bytes under "pixmap bytes"."""
    x11 = _xlib()
    xres = ctypes.CDLL(ctypes.util.find_library("XRes") or "libXRes.so.1")
    xres.XResQueryClients.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.POINTER(_XResClient))]
    xres.XResQueryClientResources.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.POINTER(_XResType))]
    xres.XResQueryClientPixmapBytes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)]
    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, f"cannot open {display} for the resource probe")
    try:
        n, clients = ctypes.c_int(), ctypes.POINTER(_XResClient)()
        check(xres.XResQueryClients(dpy, ctypes.byref(n), ctypes.byref(clients)), "no X-Resource extension")
        totals = {"pixmap bytes": 0}
        names = {}
        for i in range(n.value):
            base = clients[i].resource_base
            types, nt = ctypes.POINTER(_XResType)(), ctypes.c_int()
            if not xres.XResQueryClientResources(dpy, base, ctypes.byref(nt), ctypes.byref(types)):
                continue
            counts = {}
            for k in range(nt.value):
                atom = types[k].resource_type
                if atom not in names:
                    raw = x11.XGetAtomName(dpy, atom)
                    names[atom] = ctypes.string_at(raw).decode() if raw else str(atom)
                    if raw:
                        x11.XFree(raw)
                counts[names[atom]] = types[k].count
            x11.XFree(types)
            nbytes = ctypes.c_ulong()
            xres.XResQueryClientPixmapBytes(dpy, base, ctypes.byref(nbytes))
            counts["pixmap bytes"] = nbytes.value
            # The probe's own connection has made nothing yet.
            if sum(counts.values()) == 0:
                continue
            for name, count in counts.items():
                totals[name] = totals.get(name, 0) + count
        x11.XFree(clients)
        return totals
    finally:
        x11.XCloseDisplay(dpy)


# ------------------------------------------------------------------ INI

def read_ini(path):
    """{section: {key: value}} of a profile file (no interpolation)."""
    sections, current = {}, None
    with open(path, "rb") as f:
        for raw in f.read().decode("utf-8", "replace").splitlines():
            line = raw.strip()
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1].strip().upper(), {})
            elif "=" in line and current is not None:
                key, value = line.split("=", 1)
                current[key.strip().upper()] = value.strip()
    return sections


SETTINGS_KEYS = ("FILE", "DISP", "HAIKEI", "FLURN", "FUBUKI")


def check_settings_after_exit(folder):
    """The settings file that an exit wrote holds all five keys of [MAIN];
    returns them."""
    path = os.path.join(folder, "flurn.ini")
    check(os.path.exists(path), "no settings file after the exit")
    main = read_ini(path).get("MAIN", {})
    missing = [k for k in SETTINGS_KEYS if k not in main]
    check(not missing, f"settings file lacks {missing}: {open(path, 'rb').read()!r}")
    return main


# ------------------------------------------------------------------ session

class Flurn:
    """One started flurn process."""

    def __init__(self, session, args=(), env=None, user=None, exe=None):
        self.session = session
        n = len(session.procs)
        self.out_path = os.path.join(session.tmp, f"flurn{n}.out")
        self.err_path = os.path.join(session.tmp, f"flurn{n}.err")
        # user: run as that account (needs root). Popen changes the ids
        # before die_with_parent runs, so the death signal survives the
        # change of credentials, which would clear it otherwise.
        ids = {}
        if user is not None:
            pw = pwd.getpwnam(user)
            ids = {"user": pw.pw_uid, "group": pw.pw_gid, "extra_groups": []}
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([exe or session.exe, *args], cwd=session.tmp, env=env or session.env,
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         preexec_fn=die_with_parent, **ids)
        session.procs.append(self.proc)

    @property
    def pid(self):
        return self.proc.pid

    def running(self):
        return self.proc.poll() is None

    def wait_exit(self, timeout):
        """The exit status, or None when still running after timeout."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr(self):
        return open(self.err_path, "rb").read().decode("utf-8", "replace")

    def stdout(self):
        return open(self.out_path, "rb").read().decode("utf-8", "replace")


def read_display(read_fd, server, seconds):
    """The display ":N" that an X server started with -displayfd writes to
    the pipe read_fd (closed here), within seconds."""
    number = b""
    end = time.monotonic() + seconds
    while not number.endswith(b"\n") and time.monotonic() < end:
        chunk = os.read(read_fd, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    check(number.strip().isdigit(), f"{server} did not report a display")
    return ":" + number.decode().strip()


class Session:
    def __init__(self, flurn_exe, source_dir, display=True, screen=f"{SCREEN_W}x{SCREEN_H}x24", xvfb_args=(),
                 reset=False):
        self.source_dir = source_dir
        self.tmp = tempfile.mkdtemp(prefix="flurn-e2e-")
        self.exe = os.path.join(self.tmp, "flurn")
        shutil.copy2(flurn_exe, self.exe)
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.procs = []
        self.xvfb = None
        self.display = None
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.tmp,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
            "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            # No session bus. Without this Qt would have one started through
            # dbus-launch (where dbus-x11 is installed), which lives on as a
            # client of the X server and a child of whatever traces flurn.
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={os.path.join(self.tmp, 'no-session-bus')}",
        }
        # The sanitizer build's options (make test-sanitize) reach the program.
        self.env.update({k: v for k, v in os.environ.items() if k in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")})
        if display:
            # reset: the server resets whenever its last client has gone, as
            # Xvfb and a session's X server do by default.
            self._start_xvfb(screen, (*xvfb_args, *(() if reset else ("-noreset",))))
        self.sprites = Sprites(source_dir)

    def _start_xvfb(self, screen, extra=()):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", screen, "-nolisten", "tcp", "-br", *extra],
            pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, "xvfb.log"), "wb"), preexec_fn=die_with_parent)
        os.close(write_fd)
        self.display = read_display(read_fd, "Xvfb", 15)
        self.env["DISPLAY"] = self.display

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        if os.environ.get("FLURN_E2E_KEEP"):
            print(f"kept {self.tmp}")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    # -- tools on the display
    def run(self, *cmd, check_rc=True):
        r = subprocess.run(cmd, env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if check_rc and r.returncode != 0:
            raise Failure(f"{cmd} failed ({r.returncode}): {r.stderr.decode(errors='replace')}")
        return r.stdout.decode(errors="replace")

    def xdo(self, *args):
        return self.run("xdotool", *args)

    def key(self, *keys):
        self.xdo("key", "--delay", "60", *keys)

    def click(self, x, y, button):
        self.xdo("mousemove", str(x), str(y))
        time.sleep(0.1)
        self.xdo("click", str(button))

    def shot(self):
        # xwd walks the window tree, and a window that closes meanwhile (a
        # menu, a dialog) fails it with an X error (BadWindow): the capture
        # is taken again, a few times.
        for attempt in range(5):
            r = subprocess.run(["xwd", "-root", "-silent", "-display", self.display], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=30)
            if r.returncode == 0:
                return parse_xwd(r.stdout)
            time.sleep(0.1)
        raise Failure(f"xwd failed ({r.returncode}): {r.stderr.decode(errors='replace')[-300:]!r}")

    def flurn_windows(self):
        """Ids of the mapped top-level windows named "flurn"."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^flurn$"], env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30)
        return [line for line in r.stdout.decode().split() if line.strip()]

    def window_geometry(self, window):
        out = self.run("xwininfo", "-id", window)
        values = {}
        for line in out.splitlines():
            if ":" in line:
                k, v = line.split(":", 1)
                values[k.strip()] = v.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    # -- the program
    def start(self, args=(), env=None, user=None, exe=None):
        return Flurn(self, args, env, user, exe)

    def start_shown(self, env=None, field=WHITE, user=None, exe=None):
        """Starts flurn and waits until its window shows snow on the field
        (field None: shows anything at all)."""
        f = self.start(env=env, user=user, exe=exe)
        window = wait_until(self.flurn_windows, 15)
        if not window:
            # Say what there was instead: a program that ended (and how), or
            # one that runs with no mapped window, and the windows named so.
            state = "still running" if f.running() else f"ended with {f.proc.returncode}"
            named = subprocess.run(["xdotool", "search", "--name", "^flurn$"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=30).stdout.split()
            check(False, f"no flurn window appeared (flurn {state}; {len(named)} unmapped windows named flurn); "
                         f"stderr: {f.stderr()!r}")
        check(f.running(), f"flurn ended at once with {f.proc.returncode}")
        # Xvfb runs with a black root (-br): until flurn paints, the screen is black.
        if field is None:
            def painted():
                return self.shot().at(SCREEN_W // 2, SCREEN_H - 1) != BLACK
        else:
            def painted():
                return self.shot().at(SCREEN_W // 2, SCREEN_H - 1) in self.sprites.colours | {field}
        shown = wait_until(painted, 10)
        check(shown, "the window never showed the field")
        time.sleep(0.3)
        return f

    def ini_path(self):
        return os.path.join(self.tmp, "flurn.ini")

    def start_openbox(self):
        """Runs openbox on the session's display until the session ends;
        exits the test as skipped (77) where openbox is not installed."""
        if not shutil.which("openbox"):
            print("SKIP: openbox is not installed")
            sys.exit(77)
        wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=die_with_parent)
        self.procs.append(wm)
        check(wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check_rc=False), 10), "openbox did not start")

    def start_i3(self):
        """Runs i3 with its bar (i3bar, a dock window along the bottom edge)
        on the session's display until the session ends; exits the test as
        skipped (77) where i3 is not installed."""
        for tool in ("i3", "i3bar"):
            if not shutil.which(tool):
                print(f"SKIP: {tool} is not installed")
                sys.exit(77)
        config = os.path.join(self.tmp, "i3.conf")
        with open(config, "w") as f:
            f.write("# i3 config file (v4)\nfont pango:monospace 8\nbar {\n    position bottom\n}\n")
        log = open(os.path.join(self.tmp, "i3.log"), "wb")
        wm = subprocess.Popen(["i3", "-c", config], env=self.env, stdout=log, stderr=log, preexec_fn=die_with_parent)
        self.procs.append(wm)

        def bar():
            check(wm.poll() is None, f"i3 ended with {wm.returncode}")
            return self.run("xdotool", "search", "--onlyvisible", "--class", "^i3bar$", check_rc=False).split()
        check(wait_until(bar, 15, step=0.1), "i3 did not show its bar")

    def env_for_user(self, user):
        """The session's environment for flurn run as user (see start): a
        runtime folder and a home of that user's own, and the session's
        folder opened for it to enter (not to write)."""
        pw = pwd.getpwnam(user)
        os.chmod(self.tmp, 0o755)
        env = dict(self.env)
        for name, var, mode in (("runtime", "XDG_RUNTIME_DIR", 0o700), ("home", "HOME", 0o755)):
            path = os.path.join(self.tmp, f"{name}-{user}")
            os.makedirs(path, exist_ok=True)
            os.chown(path, pw.pw_uid, pw.pw_gid)
            os.chmod(path, mode)
            env[var] = path
        env["XDG_CONFIG_HOME"] = os.path.join(env["HOME"], "config")
        env["XDG_CACHE_HOME"] = os.path.join(env["HOME"], "cache")
        return env


def main(cases, argv=None):
    """python3 <suite>.py --flurn EXE --source DIR CASE"""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--flurn", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args(argv)
    started = time.monotonic()
    try:
        cases[args.case](args.flurn, args.source)
    except AssertionError as e:
        print(f"FAIL {args.case}: {e}")
        return 1
    print(f"PASS {args.case} ({time.monotonic() - started:.1f} s)")
    return 0
