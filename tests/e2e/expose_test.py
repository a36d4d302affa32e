"""End-to-end: every start paints the whole window, in whatever order the
window's first exposes and paints come in.

Until the first frame after the show, flurn drops a paint that only repeats
the region it has just put. Under weston 14's Xwayland (Qt 6.8), 3 of 30
starts showed the field only in the top-left 640 x 480 and black elsewhere,
with white trails where flakes passed: Qt had handed on an expose of that
part, which was put, then a paint of the whole window that never reached the
window's paintEvent, and the expose of the whole window that came next was
dropped as a repeat of that paint. The case starts flurn there again and
again, weston nested in Xvfb as a desktop runs it, and every start must show
the field and flakes over the whole output.
"""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SCREEN_H, SCREEN_W, Session, check, main, wait_until  # noqa: E402
from fullscreen_test import x_display  # noqa: E402
from wayland_test import Weston, skip, snow_over  # noqa: E402

# A start went wrong 3 times in 30 with the fault: 30 starts find it with a
# chance of 96 %, 40 of 98.6 %.
STARTS = 40


def case_weston_xwayland(exe, src):
    for tool in ("weston", "Xwayland"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    with Session(exe, src) as s:
        weston = Weston(s, ["--xwayland"], nested=True)
        try:
            env = dict(weston.env, DISPLAY=x_display(weston), QT_QPA_PLATFORM="xcb")
            env.pop("WAYLAND_DISPLAY", None)
            for n in range(1, STARTS + 1):
                f = s.start(env=env)
                # A start that went wrong stays so: the rest of the window
                # is never painted.
                painted = wait_until(lambda: snow_over(s, SCREEN_W, SCREEN_H), 15, 0.3)
                check(painted, f"start {n} of {STARTS}: the output shows more than flurn's field and flakes "
                               f"15 s after the start; flurn's stderr {f.stderr()[-300:]!r}")
                f.proc.terminate()
                rc = f.wait_exit(10)
                check(rc == 0, f"start {n}: SIGTERM ended flurn with {rc}")
        finally:
            weston.close()


CASES = {
    "weston_xwayland": case_weston_xwayland,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
