"""End-to-end: the popup menu and the commands chosen from it."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (BLACK, SCREEN_H, SCREEN_W, WHITE, Session, check, check_settings_after_exit,  # noqa: E402
                     check_snow, foreign_pixels, main, wait_until, write_bmp24)

# With no picture set, the keyboard walks over the enabled items only:
# 画像ファイルを開く, 大雪, 中雪, 小雪, 吹雪かせる, 640x480, 背景色(白), 背景色(黒), 終了.
ENABLED_WITHOUT_PICTURE = 9
DOWN_TO_BLACK = 8      # Down presses from the opened menu to 背景色(黒)
DOWN_TO_OPEN_FILE = 1  # ... to 画像ファイルを開く (画像ファイル無し is grey)
CHOOSER_TITLE = "画像ファイルを開く"

PICTURE_W, PICTURE_H = 301, 200
PICTURE_AT = (362, 284)  # round(1024/2 - 301/2), round(768/2 - 200/2), halves to even


def pattern(x, y):
    """A picture no shift or scaling maps onto itself; green stays below
    every flake colour, so flake and picture pixels never mix up."""
    return (x & 0xFF) << 16 | (y & 0x7F) << 8 | ((3 * x + 7 * y) & 0xFF)


def saved_shot(shot, name, crop=None):
    folder = os.environ.get("FLURN_E2E_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        shot.save_png(os.path.join(folder, name), crop)


def menu_box(s, field, skip=None):
    """Bounding box (x0, y0, x1, y1) of what is neither field nor flake
    (outside skip), or None."""
    bad = foreign_pixels(s.shot(), s.sprites, field, skip)
    if not bad:
        return None
    xs, ys = [x for x, _, _ in bad], [y for _, y, _ in bad]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def open_menu(s, x, y, field=WHITE, skip=None):
    s.click(x, y, 3)
    box = wait_until(lambda: menu_box(s, field, skip), 5)
    check(box, f"a right click at ({x}, {y}) opened nothing")
    time.sleep(0.2)
    return box


def dark_text_lines(shot, box):
    """Bands of rows inside the box that hold dark (enabled caption) pixels."""
    x0, y0, x1, y1 = box
    lines, previous = 0, False
    for y in range(y0 + 1, y1 - 1):
        dark = False
        for x in range(x0 + 2, x1 - 2):
            c = shot.at(x, y)
            if 0.30 * (c >> 16) + 0.59 * ((c >> 8) & 0xFF) + 0.11 * (c & 0xFF) < 100:
                dark = True
                break
        if dark and not previous:
            lines += 1
        previous = dark
    return lines


def choose(s, downs):
    s.key(*(["Down"] * downs), "Return")


def case_open(exe, src):
    """Only a right click opens the menu, at the pointer, with its captions."""
    with Session(exe, src) as s:
        f = s.start_shown()
        for button, name in ((1, "left"), (2, "middle")):
            s.click(400, 300, button)
            time.sleep(0.5)
            check(menu_box(s, WHITE) is None, f"a {name} click opened something")
            check(f.running(), f"a {name} click ended the program")
        box = open_menu(s, 300, 200)
        x0, y0, x1, y1 = box
        check(abs(x0 - 300) <= 2 and abs(y0 - 200) <= 2, f"menu at ({x0}, {y0}), not at the pointer")
        check(100 <= x1 - x0 <= 500 and 250 <= y1 - y0 <= 700, f"menu measures {x1 - x0}x{y1 - y0}")
        shot = s.shot()
        saved_shot(shot, "menu.png")
        lines = dark_text_lines(shot, box)
        check(lines == ENABLED_WITHOUT_PICTURE, f"{lines} captions in full colour, {ENABLED_WITHOUT_PICTURE} expected")
        # No frame runs while the menu is open: the flakes stand still.
        time.sleep(0.2)
        check(s.shot().px == shot.px, "the screen changed while the menu was open")
        # While the menu is open, keys go to it: Escape closes it and nothing ends.
        s.key("Escape")
        check(wait_until(lambda: menu_box(s, WHITE) is None, 3), "Escape left the menu open")
        time.sleep(0.3)
        check(f.running(), "a key meant for the menu ended the program")
        check_snow(s.shot(), s.sprites, WHITE)


def case_black(exe, src):
    """背景色(黒) turns the field black under the flakes, and is saved."""
    with Session(exe, src) as s:
        f = s.start_shown()
        open_menu(s, 500, 300)
        choose(s, DOWN_TO_BLACK)
        check(wait_until(lambda: s.shot().at(5, SCREEN_H - 5) == BLACK, 5), "the field did not turn black")
        time.sleep(0.3)
        check_snow(s.shot(), s.sprites, BLACK)
        s.key("a")
        check(f.wait_exit(2) == 0, "no clean exit after the colour change")
        main_section = check_settings_after_exit(s.tmp)
        check(main_section["HAIKEI"] == "1", f"HAIKEI saved as {main_section['HAIKEI']!r}")


def case_quit(exe, src):
    """終了 ends the program with status 0 and writes the settings."""
    with Session(exe, src) as s:
        f = s.start_shown()
        open_menu(s, 500, 300)
        s.key("Up", "Return")  # from the top, Up wraps to the last item
        rc = f.wait_exit(2)
        check(rc == 0, f"exit status {rc} after 終了")
        check_settings_after_exit(s.tmp)


def chooser_windows(s):
    r = s.run("xdotool", "search", "--onlyvisible", "--name", f"^{CHOOSER_TITLE}$", check_rc=False)
    return r.split()


def open_chooser(s):
    open_menu(s, 500, 300)
    choose(s, DOWN_TO_OPEN_FILE)
    check(wait_until(lambda: chooser_windows(s), 10), f"no chooser titled {CHOOSER_TITLE} appeared")
    time.sleep(0.5)


def pick_in_chooser(s, picture):
    """Types the picture's path into the open chooser and opens it."""
    s.xdo("type", "--delay", "20", picture)
    time.sleep(0.3)
    # The first Return may only take the completer's suggestion, as it
    # would for a user; then a second one opens the file.
    for _ in range(2):
        s.key("Return")
        if wait_until(lambda: not chooser_windows(s), 1.5):
            break


def check_picture(shot, s):
    px0, py0 = PICTURE_AT
    exact = covered = 0
    for y in range(PICTURE_H):
        for x in range(PICTURE_W):
            c = shot.at(px0 + x, py0 + y)
            if c == pattern(x, y):
                exact += 1
            elif c in s.sprites.colours:
                covered += 1
            else:
                raise AssertionError(f"picture pixel ({x}, {y}) shows {c:06x}, not {pattern(x, y):06x}")
    check(exact >= 0.9 * PICTURE_W * PICTURE_H, f"only {exact} picture pixels show ({covered} under flakes)")
    bad = foreign_pixels(shot, s.sprites, WHITE, skip=(px0, py0, px0 + PICTURE_W, py0 + PICTURE_H))
    check(not bad, f"{len(bad)} pixels around the picture are neither white nor flakes, e.g. {bad[:3]}")


def case_picture(exe, src):
    """A picture chosen in the real chooser shows centred; 画像ファイル無し drops it."""
    with Session(exe, src) as s:
        picture = os.path.join(s.tmp, "pattern.bmp")
        write_bmp24(picture, PICTURE_W, PICTURE_H, pattern)
        f = s.start_shown()

        # A name that does not exist is refused by the chooser itself: it says
        # so in a box of its own and stays open. Escape then cancels it.
        open_chooser(s)
        s.xdo("type", "--delay", "20", os.path.join(s.tmp, "nothing-here.bmp"))
        time.sleep(0.3)
        s.key("Return")
        check(wait_until(lambda: len(chooser_windows(s)) == 2, 5), "a missing file was not refused")
        s.key("Return")  # dismisses the box
        check(wait_until(lambda: len(chooser_windows(s)) == 1, 5), "the chooser closed on a missing file")
        time.sleep(0.3)
        s.key("Escape")
        check(wait_until(lambda: not chooser_windows(s), 5), "Escape did not cancel the chooser")
        time.sleep(0.3)
        check(f.running(), "cancelling the chooser ended the program")
        check_snow(s.shot(), s.sprites, WHITE)

        open_chooser(s)
        pick_in_chooser(s, picture)
        check(not chooser_windows(s), "the chooser stayed open")
        centre = (PICTURE_AT[0] + 150, PICTURE_AT[1] + 100)
        check(wait_until(lambda: s.shot().at(*centre) == pattern(150, 100), 5), "the picture did not show")
        time.sleep(0.3)
        shot = s.shot()
        check_picture(shot, s)

        # With a picture, 画像ファイル無し and 背景色(自動) are enabled too.
        px0, py0 = PICTURE_AT
        box = open_menu(s, 100, 100, skip=(px0, py0, px0 + PICTURE_W, py0 + PICTURE_H))
        lines = dark_text_lines(s.shot(), box)
        check(lines == ENABLED_WITHOUT_PICTURE + 2, f"{lines} captions in full colour with a picture")
        choose(s, 1)  # 画像ファイル無し, now the first enabled item
        check(wait_until(lambda: s.shot().at(*centre) in s.sprites.colours | {WHITE}, 5), "the picture stayed")
        time.sleep(0.3)
        check_snow(s.shot(), s.sprites, WHITE)
        s.key("a")
        check(f.wait_exit(2) == 0, "no clean exit after dropping the picture")
        main_section = check_settings_after_exit(s.tmp)
        check(main_section["FILE"] == "", f"FILE saved as {main_section['FILE']!r} after the drop")


def docs(exe, src):
    """Not a test: the two screenshots of the README (FLURN_E2E_SHOTS=folder)."""
    folder = os.environ["FLURN_E2E_SHOTS"]
    with Session(exe, src) as s:
        s.start_shown()
        open_menu(s, 500, 300)
        choose(s, 2)  # 大雪(90個)
        time.sleep(0.5)
        open_menu(s, 500, 300)
        choose(s, DOWN_TO_BLACK)
        time.sleep(1.0)
        s.shot().save_png(os.path.join(folder, "screenshot.png"))
        box = open_menu(s, 420, 200, field=BLACK)
        x0, y0, x1, y1 = box
        s.shot().save_png(os.path.join(folder, "menu.png"),
                          (x0 - 40, y0 - 40, min(x1 + 40, SCREEN_W) - x0 + 40, min(y1 + 40, SCREEN_H) - y0 + 40))


CASES = {
    "open": case_open,
    "black": case_black,
    "quit": case_quit,
    "picture": case_picture,
    "docs": docs,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
