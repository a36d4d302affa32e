#!/usr/bin/env python3
"""The desktop matrix's readers of what desktops print, on the texts that
Debian's releases print (the matrix itself runs with make desktops only):

- what a Wayland compositor told flurn of the pointer, from libwayland's
  debug log: objects read wl_pointer@ID up to libwayland 1.21 and
  wl_pointer#ID, after a queue's name, from 1.22 on;
- kwin_x11's compositing mode from its --version: KWin 6 has no QPainter
  compositing on X11 and does not start with it (nor, on Xvfb, with OpenGL).

    python3 tests/desktops/matrix_test.py
"""

import importlib.machinery
import importlib.util
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load_matrix():
    loader = importlib.machinery.SourceFileLoader("matrix", os.path.join(HERE, "matrix"))
    spec = importlib.util.spec_from_loader("matrix", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


# A right click after the pointer entered flurn's window and moved twice,
# as libwayland 1.21 (Debian 12) writes it ...
LOG_1_21 = """\
[1829920.477]  -> wl_seat@10.get_pointer(new id wl_pointer@3)
[1830020.774] wl_pointer@3.enter(9, wl_surface@16, 500.00000000, 300.00000000)
[1830020.790]  -> wl_pointer@3.set_cursor(9, wl_surface@30, 0, 0)
[1830020.809] wl_pointer@3.frame()
[1830853.531] wl_pointer@3.motion(3381970108, 520.00000000, 310.00000000)
[1830853.564] wl_pointer@3.frame()
[1830905.613] wl_pointer@3.motion(3381970162, 540.00000000, 320.00000000)
[1830905.632] wl_pointer@3.frame()
[1831347.494] wl_pointer@3.button(12, 3381970597, 273, 1)
[1831347.524] wl_pointer@3.motion(3381970600, 541.00000000, 320.00000000)
"""
# ... and as libwayland 1.23 (Debian 13) does.
LOG_1_23 = """\
[1835774.434] {Default Queue}  -> wl_seat#10.get_pointer(new id wl_pointer#17)
[1836648.804] {Default Queue} wl_pointer#17.enter(6, wl_surface#18, 500.00000000, 300.00000000)
[1836648.843] {Default Queue}  -> wl_pointer#17.set_cursor(6, wl_surface#30, 0, 0)
[1836648.868] {Default Queue} wl_pointer#17.frame()
[1836700.667] {Default Queue} wl_pointer#17.motion(3381975954, 520.00000000, 310.00000000)
[1836700.713] {Default Queue} wl_pointer#17.frame()
[1836752.174] {Default Queue} wl_pointer#17.motion(3381976009, 540.00000000, 320.00000000)
[1836752.198] {Default Queue} wl_pointer#17.frame()
[1837347.494] {Default Queue} wl_pointer#17.button(12, 3381976597, 273, 1)
[1837347.524] {Default Queue} wl_pointer#17.motion(3381976600, 541.00000000, 320.00000000)
"""
TOLD = "the compositor told flurn of the pointer: enter at (500, 300), then 2 motion events"

# kwin_x11 --version as KWin 5.27 (Debian 12) and KWin 6.3 (Debian 13) print it.
COMPOSE_CASES = [
    ("kwin 5.27.5\n", "Q"),
    ("Qt depends on a UTF-8 locale, and has switched to \"C.UTF-8\" instead.\nkwin 6.3.6\n", "N"),
    ("kwin_x11 6.0.0\n", "N"),
    ("", "Q"),
]


def main():
    matrix = load_matrix()
    failures = []
    for name, log in (("libwayland 1.21", LOG_1_21), ("libwayland 1.23", LOG_1_23)):
        told = matrix.pointer_told(log)
        if told != TOLD:
            failures.append(f"{name}: read {told!r}")
    told = matrix.pointer_told("[1.000] {Default Queue} wl_keyboard#5.enter(1, wl_surface#3, [])\n")
    if "enter at nowhere, then 0 motion events" not in told:
        failures.append(f"a log without pointer events: read {told!r}")
    for text, mode in COMPOSE_CASES:
        got = matrix.kwin_compose(text)
        if got != mode:
            failures.append(f"kwin_x11 --version {text!r}: KWIN_COMPOSE={got}, not {mode}")
    for f in failures:
        print(f"FAIL {f}")
    if not failures:
        print("PASS the matrix reads both forms of the Wayland log and picks KWin's compositing by its version")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
