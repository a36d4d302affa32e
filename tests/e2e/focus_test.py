"""End-to-end: under a window manager, a key still quits once the popup menu
or the picture chooser has closed, whichever way it closed.

A window manager gives the focus back on its own terms when a dialog goes
away; openbox, for one, passes over windows kept out of the taskbar, as
ours is. Each way of closing is tried on a fresh start, followed by one
key that must end the program with status 0 and write the settings.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import WHITE, Session, check, check_settings_after_exit, main, wait_until, write_bmp24  # noqa: E402
from menu_test import chooser_windows, choose, menu_box, open_chooser, open_menu, pick_in_chooser  # noqa: E402

SCREEN = "1920x1080x24"
MENU_AT = (500, 300)


def focus_report(s):
    windows = s.flurn_windows()
    # Under Xwayland the focus may be PointerRoot, which xdotool cannot name.
    focus = s.run("xdotool", "getwindowfocus", check_rc=False).strip() or "PointerRoot"
    return f"focus on {focus}, the window is {windows[0] if windows else 'gone'}"


def quit_by_key(s, f, what):
    """One key ends the program; returns the settings it wrote."""
    where = focus_report(s)
    s.key("a")
    rc = f.wait_exit(2)
    check(rc == 0, f"after {what}, a key did not quit (exit status {rc}; {where})")
    return check_settings_after_exit(s.tmp)


# ------------------------------------------------------------ the chooser

def chooser_escape(s, _picture):
    s.key("Escape")


def chooser_cancel(s, _picture):
    """Clicks the chooser's Cancel button, the lowest at its right edge."""
    x, y, w, h = s.window_geometry(chooser_windows(s)[0])
    s.click(x + w - 45, y + h - 22, 1)


CHOOSER_CLOSES = [
    ("Escape in the chooser", chooser_escape, False),
    ("the chooser's Cancel button", chooser_cancel, False),
    ("a picture picked in the chooser", pick_in_chooser, True),
]


def case_chooser(exe, src):
    with Session(exe, src, screen=SCREEN) as s:
        s.start_openbox()
        picture = os.path.join(s.tmp, "picked.bmp")
        write_bmp24(picture, 40, 30, lambda x, y: 0x203040)
        for what, close, picks in CHOOSER_CLOSES:
            if os.path.exists(s.ini_path()):
                os.remove(s.ini_path())
            f = s.start_shown()
            open_chooser(s)
            close(s, picture)
            check(wait_until(lambda: not chooser_windows(s), 5), f"{what} left the chooser open")
            time.sleep(0.5)
            check(f.running(), f"{what} ended the program")
            saved = quit_by_key(s, f, what)
            check((saved["FILE"] == picture) == picks, f"after {what}, FILE saved as {saved['FILE']!r}")


# ------------------------------------------------------------ the menu

def menu_escape(s):
    s.key("Escape")


def menu_click_outside(s):
    s.click(1700, 900, 1)


def menu_pick(s):
    choose(s, 2)  # 大雪(90個): 画像ファイル無し is grey without a picture


MENU_CLOSES = [
    ("Escape in the menu", menu_escape),
    ("a click outside the menu", menu_click_outside),
    ("a menu command", menu_pick),
]


def case_menu(exe, src):
    with Session(exe, src, screen=SCREEN) as s:
        s.start_openbox()
        for what, close in MENU_CLOSES:
            if os.path.exists(s.ini_path()):
                os.remove(s.ini_path())
            f = s.start_shown()
            open_menu(s, *MENU_AT)
            close(s)
            check(wait_until(lambda: menu_box(s, WHITE) is None, 5), f"{what} left the menu open")
            time.sleep(0.5)
            check(f.running(), f"{what} ended the program")
            quit_by_key(s, f, what)


CASES = {
    "chooser": case_chooser,
    "menu": case_menu,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
