"""End-to-end: the window stays full-screen where a window manager takes
the state away from it.

i3 (with its bar) leaves full-screen when a dialog of ours takes the focus;
weston's X window manager, busy while the window maps, maps it as a normal
window. In each case flurn must come back to covering the whole screen, and
a key must still end it with status 0.
"""

import os
import re
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SCREEN_H, SCREEN_W, WHITE, Failure, Session, check, foreign_pixels, main, wait_until  # noqa: E402
from focus_test import quit_by_key  # noqa: E402
from menu_test import chooser_windows, menu_box, open_chooser, open_menu  # noqa: E402
from wayland_test import Weston, describe, shows_field, skip  # noqa: E402

I3_SCREEN = (1920, 1080)


# ------------------------------------------------------------------ i3

def covers_screen(s, size):
    """Whether flurn's window covers the screen and the screen shows only
    flurn's field and flakes (no bar, no border): the reason if not."""
    windows = s.flurn_windows()
    if not windows:
        return "no flurn window is mapped"
    geometry = s.window_geometry(windows[0])
    if geometry != (0, 0, *size):
        return f"the window is at {geometry}"
    bad = foreign_pixels(s.shot(), s.sprites, WHITE)
    if bad:
        return f"{len(bad)} pixels are not flurn's, e.g. {[(x, y, f'{c:06x}') for x, y, c in bad[:3]]}"
    return None


def check_covers(s, size, what, timeout=5):
    reason = [None]

    def covers():
        reason[0] = covers_screen(s, size)
        return reason[0] is None
    check(wait_until(covers, timeout, step=0.2), f"{what}: {reason[0]}")


def menu_escape(s):
    open_menu(s, 500, 300)
    s.key("Escape")
    check(wait_until(lambda: menu_box(s, WHITE) is None, 5), "Escape left the menu open")


def chooser_escape(s):
    open_chooser(s)
    s.key("Escape")
    check(wait_until(lambda: not chooser_windows(s), 5), "Escape left the chooser open")


I3_CLOSES = [
    ("the menu closed with Escape", menu_escape),
    ("the chooser closed with Escape", chooser_escape),
]


def case_i3(exe, src):
    with Session(exe, src, screen="%dx%dx24" % I3_SCREEN) as s:
        s.start_i3()
        for what, close in I3_CLOSES:
            f = s.start_shown()
            check_covers(s, I3_SCREEN, "at the start")
            close(s)
            # Long enough for i3 to have moved the window, had it left full-screen.
            time.sleep(1.0)
            check(f.running(), f"{what} ended the program")
            check_covers(s, I3_SCREEN, f"after {what}")
            quit_by_key(s, f, what)


# ------------------------------------------------------------------ weston's Xwayland

def x_display(weston):
    """The display of weston's X server, once weston says it listens."""
    def listening():
        check(weston.proc.poll() is None, f"weston ended: {weston.log_tail()}")
        found = re.findall(r"xserver listening on display (:\d+)", open(weston.log, errors="replace").read())
        return found[0] if found else None
    display = wait_until(listening, 10, step=0.1)
    check(display, f"weston's X server did not start: {weston.log_tail()}")
    return display


def full_screen_state(s, window):
    return "_NET_WM_STATE_FULLSCREEN" in s.run("xprop", "-id", window, "_NET_WM_STATE", check_rc=False)


def held_start(s, weston):
    """Starts flurn with weston stopped until flurn's window exists, plus a
    second: weston then handles the whole start at once."""
    f = s.start()
    weston.proc.send_signal(signal.SIGSTOP)
    try:
        created = wait_until(lambda: s.run("xdotool", "search", "--name", "^flurn$", check_rc=False).split(), 15)
        check(created, f"no flurn window was made while weston was held; stderr: {f.stderr()!r}")
        time.sleep(1.0)
    finally:
        weston.proc.send_signal(signal.SIGCONT)
    return f


XWAYLAND_STARTS = [
    ("a plain start", lambda s, weston: s.start()),
    ("a start with weston held until the window exists", held_start),
]


def case_weston_xwayland(exe, src):
    for tool in ("weston", "weston-screenshooter", "Xwayland", "xprop"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    # weston nested in an X server, as a desktop runs it: headless weston 14
    # has no seat, never activates the window and leaves it below its panel.
    with Session(exe, src) as s:
        weston = Weston(s, ["--xwayland"], nested=True)
        try:
            # The X server starts with its first client.
            s.env.update(DISPLAY=x_display(weston), QT_QPA_PLATFORM="xcb")
            s.env.pop("WAYLAND_DISPLAY", None)
            s.display = s.env["DISPLAY"]
            s.run("xdpyinfo")
            for what, start in XWAYLAND_STARTS:
                f = start(s, weston)
                windows = wait_until(s.flurn_windows, 15)
                check(windows, f"{what}: no flurn window appeared; stderr: {f.stderr()!r}")
                last = [None]

                def full_screen():
                    geometry = s.window_geometry(windows[0])
                    last[0] = (geometry, full_screen_state(s, windows[0]), weston.shot())
                    return geometry == (0, 0, SCREEN_W, SCREEN_H) and last[0][1] and shows_field(s, *last[0][2])
                # Twice, a second apart: a window manager that takes the
                # state back late must not pass.
                for _ in range(2):
                    if not wait_until(full_screen, 8, step=0.3):
                        geometry, state, shot = last[0]
                        raise Failure(f"{what}: the window is at {geometry}, _NET_WM_STATE "
                                      f"{'holds' if state else 'lacks'} _NET_WM_STATE_FULLSCREEN; "
                                      f"the output shows {describe(*shot)}")
                    time.sleep(1.0)
                check(f.running(), f"{what}: flurn ended with {f.proc.returncode}; stderr: {f.stderr()!r}")
                quit_by_key(s, f, what)
        finally:
            weston.close()


CASES = {
    "i3": case_i3,
    "weston_xwayland": case_weston_xwayland,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
