"""End-to-end: the settings file beside the executable, read at start and
written at exit by the real program."""

import ctypes
import ctypes.util
import os
import pwd
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (BLACK, SCREEN_H, SCREEN_W, SETTINGS_KEYS, WHITE, Session, check,  # noqa: E402
                     check_settings_after_exit, check_snow, find_flakes, foreign_pixels, main, read_ini,
                     wait_until, write_bmp24)
from menu_test import choose, chooser_windows, open_chooser, open_menu  # noqa: E402

# Down presses from the opened menu (no picture set) to each item.
DOWN_TO_HEAVY = 2      # 大雪(90個)
DOWN_TO_BLIZZARD = 5   # 吹雪かせる
DOWN_TO_BLACK = 8      # 背景色(黒)

# Whole flake cells found on one screen: light snow has 21 flakes, so never
# more than 21 cells, and medium snow never more than 51; of the 91 flakes of
# heavy snow, overlaps and the screen's edges hide some (70 to 87 cells show).
LIGHT_MAX_CELLS = 21
HEAVY_MIN_CELLS = 60

KNOWN_BYTES = b"[MAIN]\r\nFLURN=1\r\nHAIKEI=1\r\n; kept by hand, not by flurn\r\n"


# ------------------------------------------------------------------ helpers

def snow_shown(s, field, min_cells=5):
    """The screen is the field with at least min_cells whole flakes on it.
    White is a flake colour too, so a white screen alone is no black field."""
    shot = s.shot()
    return not foreign_pixels(shot, s.sprites, field) and len(find_flakes(shot, s.sprites, field)[0]) >= min_cells


def wait_snow(s, f, field, timeout=10):
    """Waits for flurn's window and for whole flakes on the field, then checks
    the screen. Xvfb's root is black, so a black field counts only with
    flakes on it."""
    check(wait_until(s.flurn_windows, 15), f"no flurn window appeared; stderr: {f.stderr()!r}")
    shown = wait_until(lambda: snow_shown(s, field), timeout, step=0.1)
    check(f.running(), f"flurn ended with {f.proc.returncode}; stderr: {f.stderr()!r}")
    if not shown:
        shot = s.shot()
        common = max(set(shot.px), key=shot.px.count)
        raise AssertionError(f"the screen never showed snow on {field:06x}: mostly {common:06x}, "
                             f"{len(find_flakes(shot, s.sprites, field)[0])} whole flake cells")
    time.sleep(0.2)
    return check_snow(s.shot(), s.sprites, field)


def quit_by_key(s, f, what):
    s.key("a")
    rc = f.wait_exit(2)
    check(rc == 0, f"{what}: exit status {rc} after a key (None: still running); stderr: {f.stderr()!r}")


def cells(s, field, shots=3):
    """Whole flake cells found on each of a few screenshots."""
    counts = []
    for _ in range(shots):
        counts.append(len(find_flakes(s.shot(), s.sprites, field)[0]))
        time.sleep(0.1)
    return counts


def file_state(path):
    """What a rewrite would change: bytes, inode, mode, time of change."""
    if not os.path.lexists(path):
        return None
    st = os.lstat(path)
    return open(path, "rb").read(), st.st_ino, st.st_mode, st.st_mtime_ns


def listing(folder):
    return sorted(os.listdir(folder))


class MapWatch:
    """Records the windows mapped on a display while it is open: the X events
    of the root window's substructure, read with Xlib."""

    SUBSTRUCTURE_NOTIFY = 1 << 19
    MAP_NOTIFY = 19

    class _Event(ctypes.Union):
        _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]

    def __init__(self, display):
        x11 = self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x11.XOpenDisplay(display.encode())
        check(self.dpy, f"cannot open {display} to watch for windows")
        x11.XSelectInput(self.dpy, x11.XDefaultRootWindow(self.dpy), self.SUBSTRUCTURE_NOTIFY)
        x11.XSync(self.dpy, 0)

    def maps(self):
        """MapNotify events since the last call."""
        self.x11.XSync(self.dpy, 0)
        n = 0
        ev = self._Event()
        while self.x11.XPending(self.dpy):
            self.x11.XNextEvent(self.dpy, ctypes.byref(ev))
            n += ev.type == self.MAP_NOTIFY
        return n

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.x11.XCloseDisplay(self.dpy)
        return False


def unprivileged(s):
    """(user, env) for running flurn where permission bits bind it: as
    nobody when the tests run as root (root writes into read-only folders),
    else as ourselves."""
    if os.geteuid() != 0:
        return None, s.env
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        raise AssertionError("running as root and there is no user nobody to run flurn as; "
                             "a read-only folder would mean nothing to root") from None
    return "nobody", s.env_for_user("nobody")


def check_cannot_write(user, target, what):
    """Proves that user really cannot write target (a folder: create a file
    in it; a file: open it for writing), so that an untouched result says
    something about flurn."""
    probe = os.path.join(target, ".probe") if os.path.isdir(target) else target
    ids = {}
    if user:
        pw = pwd.getpwnam(user)
        ids = {"user": pw.pw_uid, "group": pw.pw_gid, "extra_groups": []}
    r = subprocess.run(["/bin/sh", "-c", 'exec 3>>"$1"', "sh", probe], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=10, **ids)
    if os.path.isdir(target) and os.path.exists(probe):
        os.remove(probe)
    check(r.returncode != 0, f"{what} is writable for {user or 'this user'} despite its mode; "
                             "the case would prove nothing")


def copy_exe_into(exe, folder, user):
    os.mkdir(folder, 0o755)
    target = os.path.join(folder, "flurn")
    shutil.copy2(exe, target)
    if user:
        pw = pwd.getpwnam(user)
        os.chown(folder, pw.pw_uid, pw.pw_gid)
    return target


# -------------------------------------------------------------------- cases

def case_haikei_black(exe, src):
    """HAIKEI=1 in the settings file: the field is black from the start."""
    with Session(exe, src) as s:
        with open(s.ini_path(), "wb") as ini:
            ini.write(b"[MAIN]\r\nHAIKEI=1\r\n")
        f = s.start()
        wait_snow(s, f, BLACK)
        quit_by_key(s, f, "HAIKEI=1")
        main_section = check_settings_after_exit(s.tmp)
        written = {k: main_section[k] for k in SETTINGS_KEYS}
        expected = {"FILE": "", "DISP": "0", "HAIKEI": "1", "FLURN": "3", "FUBUKI": "0"}
        check(written == expected, f"written back as {written}, not {expected}")


# (item, Down presses to it, the field after it, whole flake cells after it)
MENU_CHOICES = [
    ("大雪(90個)", DOWN_TO_HEAVY, WHITE, HEAVY_MIN_CELLS),
    ("背景色(黒)", DOWN_TO_BLACK, BLACK, HEAVY_MIN_CELLS),
    ("吹雪かせる", DOWN_TO_BLIZZARD, BLACK, HEAVY_MIN_CELLS),
]


def case_menu_choices_saved(exe, src):
    """Heavy snow, black and the blizzard chosen from the menu are written at exit."""
    with Session(exe, src) as s:
        f = s.start_shown()
        check(not os.path.exists(s.ini_path()), "a settings file appeared at start")
        light = cells(s, WHITE)
        check(max(light) <= LIGHT_MAX_CELLS, f"{light} flake cells at first start; light snow has 21 flakes")
        check(min(light) >= 5, f"only {light} flake cells at first start")

        field = WHITE
        for item, downs, after, min_cells in MENU_CHOICES:
            open_menu(s, 500, 300, field=field)
            choose(s, downs)
            check(wait_until(lambda: snow_shown(s, after, min_cells), 5),
                  f"after {item}: not {min_cells} whole flakes on {after:06x}; {cells(s, after)} found")
            time.sleep(0.3)
            found = cells(s, after)
            check(min(found) >= min_cells, f"after {item}: {found} flake cells, {min_cells} or more expected")
            check_snow(s.shot(), s.sprites, after)
            check(f.running(), f"{item} ended the program")
            field = after
        check(not os.path.exists(s.ini_path()), "the settings file was written before the exit")

        quit_by_key(s, f, "after the menu choices")
        lines = open(s.ini_path(), "rb").read().decode("utf-8", "replace").splitlines()
        expected = ["[MAIN]", "FILE=", "DISP=0", "HAIKEI=1", "FLURN=1", "FUBUKI=1"]
        check(lines == expected, f"the settings file reads {lines}, not {expected}")


COMMAND_LINES = [["/c"], ["/P"], ["/home/me/pics/tree.bmp"]]


def case_command_line_untouched(exe, src):
    """"/c", "/P" or a path holding "/pics" ends at once and leaves the settings as they were."""
    with Session(exe, src) as s:
        with MapWatch(s.display) as watch:
            for existing in (KNOWN_BYTES, None):
                if existing is not None:
                    with open(s.ini_path(), "wb") as ini:
                        ini.write(existing)
                    os.utime(s.ini_path(), ns=(1_000_000_000, 1_000_000_000))
                for args in COMMAND_LINES:
                    what = f"{args} with {'a' if existing else 'no'} settings file"
                    before, names = file_state(s.ini_path()), listing(s.tmp)
                    watch.maps()
                    started = time.monotonic()
                    f = s.start(args=args)
                    rc = f.wait_exit(2)
                    check(rc == 0, f"{what}: exit status {rc} (None: still running after 2 s); "
                                   f"stderr: {f.stderr()!r}")
                    took = time.monotonic() - started
                    time.sleep(0.2)
                    mapped = watch.maps()
                    check(mapped == 0, f"{what}: {mapped} windows were mapped")
                    check(file_state(s.ini_path()) == before,
                          f"{what}: the settings file changed: {file_state(s.ini_path())!r}")
                    new = [n for n in listing(s.tmp) if n not in names and not n.startswith("flurn")]
                    check(not new, f"{what}: new files beside the executable: {new}")
                    print(f"{what}: ended in {took:.2f} s")
                if existing is not None:
                    os.remove(s.ini_path())

            # The watch itself sees a window that is shown.
            f = s.start_shown()
            check(watch.maps() >= 1, "the watch saw no window mapped for a normal start")
            quit_by_key(s, f, "a normal start")


def case_readonly_folder(exe, src):
    """A settings file that cannot be written: flurn runs all the same and leaves things as they were."""
    with Session(exe, src) as s:
        user, env = unprivileged(s)
        folder = os.path.join(s.tmp, "app")
        flurn = copy_exe_into(exe, folder, user)
        ini = os.path.join(folder, "flurn.ini")
        try:
            # The same user in the same folder, writable: the file is written.
            f = s.start(env=env, user=user, exe=flurn)
            wait_snow(s, f, WHITE)
            quit_by_key(s, f, "in a writable folder")
            check(os.path.exists(ini), f"no settings file in a writable folder; stderr: {f.stderr()!r}")
            check_settings_after_exit(folder)
            os.remove(ini)

            os.chmod(folder, 0o555)
            check_cannot_write(user, folder, "the folder")
            f = s.start(env=env, user=user, exe=flurn)
            wait_snow(s, f, WHITE)
            quit_by_key(s, f, "in a read-only folder")
            check(listing(folder) == ["flurn"], f"the read-only folder now holds {listing(folder)}")
            # ... and the choices went to the per-user file instead, which the
            # writable folder below must not read.
            user_ini = os.path.join(env["XDG_CONFIG_HOME"], "flurn", "flurn.ini")
            check(os.path.isfile(user_ini), f"no per-user settings file {user_ini} after a read-only folder")
            check(read_ini(user_ini).get("MAIN", {}).get("HAIKEI") == "0", f"{user_ini}: {read_ini(user_ini)}")

            # A read-only settings file in a writable folder: read, never replaced.
            os.chmod(folder, 0o755)
            with open(ini, "wb") as out:
                out.write(KNOWN_BYTES)
            if user:
                pw = pwd.getpwnam(user)
                os.chown(ini, pw.pw_uid, pw.pw_gid)
            os.chmod(ini, 0o444)
            os.utime(ini, ns=(1_000_000_000, 1_000_000_000))
            check_cannot_write(user, ini, "the settings file")
            before, names = file_state(ini), listing(folder)
            f = s.start(env=env, user=user, exe=flurn)
            flakes = wait_snow(s, f, BLACK)  # HAIKEI=1 of the file was read
            check(len(flakes) >= HEAVY_MIN_CELLS, f"{len(flakes)} flake cells; FLURN=1 of the file was not read")
            quit_by_key(s, f, "with a read-only settings file")
            check(file_state(ini) == before, f"the read-only settings file changed: {file_state(ini)!r}")
            check(listing(folder) == names, f"the folder now holds {listing(folder)}, not {names}")
        finally:
            os.chmod(folder, 0o755)


# Picture names that a settings line holds only with care. Each row: the
# name chosen, what is typed into the chooser to reach it (from the folder
# flurn started in), the FILE line the exit must write, and whether the next
# start shows the picture again. Beside each lies a decoy, named as the
# chosen name would read back if it were cut or trimmed, so that a wrong
# FILE shows the wrong picture.
#  - A line feed: no line holds it, so FILE is saved empty (cut at the break,
#    it named the decoy "zz"). The chooser's completer offers the name after
#    its first letters; Down and Return take and open it.
#  - Spaces at both ends: written in double quotes, read back whole (trimmed,
#    it named the decoy "sp.bmp").
AWKWARD_NAMES = [
    ("zz\nx.bmp", ("pics/zz", "Down"), "zz", b"FILE=", False),
    (" sp.bmp ", ("pics/ sp.bmp ",), "sp.bmp", b'FILE="{pics}/ sp.bmp "', True),
]
CHOSEN, DECOY = 0x0000FF, 0xFF0000  # as write_bmp24 takes them: blue, red


def centre_colour(s):
    return s.shot().at(SCREEN_W // 2, SCREEN_H // 2)


def case_awkward_names(exe, src):
    """A chosen name with a line break, or spaces at its ends, never brings
    back another file's picture at the next start."""
    for name, typed, decoy, file_line, shown_again in AWKWARD_NAMES:
        with Session(exe, src) as s:
            pics = os.path.join(s.tmp, "pics")
            os.mkdir(pics)
            write_bmp24(os.path.join(pics, name), 64, 48, lambda x, y: CHOSEN)
            write_bmp24(os.path.join(pics, decoy), 64, 48, lambda x, y: DECOY)
            f = s.start_shown()
            open_chooser(s)
            s.xdo("type", "--delay", "20", typed[0])
            time.sleep(0.5)
            s.key(*typed[1:], "Return")
            check(wait_until(lambda: not chooser_windows(s), 5), f"{name!r}: the chooser stayed open")
            check(wait_until(lambda: centre_colour(s) == CHOSEN, 5),
                  f"{name!r}: the chosen picture did not show ({centre_colour(s):06x})")
            quit_by_key(s, f, f"after choosing {name!r}")
            lines = open(s.ini_path(), "rb").read().split(b"\r\n")
            want = file_line.replace(b"{pics}", pics.encode())
            check(lines[1] == want and len(lines) == 7, f"{name!r}: the settings file reads {lines}, not {want!r} "
                                                        f"as its FILE line")

            f = s.start_shown(field=None)
            expected = CHOSEN if shown_again else WHITE
            check(wait_until(lambda: centre_colour(s) == expected, 5),
                  f"{name!r}: the next start shows {centre_colour(s):06x}, not {expected:06x}")
            quit_by_key(s, f, f"the start after {name!r}")


CASES = {
    "awkward_names": case_awkward_names,
    "haikei_black": case_haikei_black,
    "menu_choices_saved": case_menu_choices_saved,
    "command_line_untouched": case_command_line_untouched,
    "readonly_folder": case_readonly_folder,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
