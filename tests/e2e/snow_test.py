"""End-to-end: the window, the snow, the ways out, the one instance."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (BLACK, SCREEN_H, SCREEN_W, WHITE, Session, check, check_settings_after_exit, check_snow,  # noqa: E402
                     foreign_pixels, main, send_delete_window, visible_cursor_pixels, wait_until)
from menu_test import DOWN_TO_BLACK, choose, open_chooser, open_menu  # noqa: E402


def saved_shot(shot, name):
    folder = os.environ.get("FLURN_E2E_SHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        shot.save_png(os.path.join(folder, name))


def case_flakes(exe, src):
    """Light-blue flakes, pixel-exact, over white; they move."""
    with Session(exe, src) as s:
        f = s.start_shown()
        first = s.shot()
        time.sleep(0.2)
        second = s.shot()
        saved_shot(second, "snow.png")
        for shot in (first, second):
            flake_px = [c for c in shot.px if c != WHITE]
            check(flake_px, "no flake pixel on screen")
            for c in set(flake_px):
                r, g, b = c >> 16, (c >> 8) & 0xFF, c & 0xFF
                check(b >= g >= r, f"flake colour {c:06x} is not light blue")
        a = set(check_snow(first, s.sprites, WHITE))
        b = set(check_snow(second, s.sprites, WHITE))
        check(len(a & b) <= len(a) // 2, f"{len(a & b)} of {len(a)} flakes stayed in place over 200 ms")
        check(f.running(), "flurn ended on its own")
        check_window_properties(s)


def case_no_shm(exe, src):
    """Without the shared-memory extension frames still reach the screen,
    exact and moving, through plain image puts."""
    with Session(exe, src, xvfb_args=("-extension", "MIT-SHM")) as s:
        f = s.start_shown()
        a = set(check_snow(s.shot(), s.sprites, WHITE))
        time.sleep(0.2)
        b = set(check_snow(s.shot(), s.sprites, WHITE))
        check(len(a & b) <= len(a) // 2, f"{len(a & b)} of {len(a)} flakes stayed in place over 200 ms")
        check(not f.stderr().strip(), f"flurn complained: {f.stderr()!r}")
        s.key("a")
        check(f.wait_exit(2) == 0, "no clean exit")


def check_window_properties(s):
    """One borderless window over the whole screen, kept out of the taskbar."""
    windows = s.flurn_windows()
    check(len(windows) == 1, f"windows: {windows}")
    geometry = s.window_geometry(windows[0])
    check(geometry == (0, 0, SCREEN_W, SCREEN_H), f"window geometry {geometry}")
    state = s.run("xprop", "-id", windows[0], "_NET_WM_STATE")
    check("_NET_WM_STATE_SKIP_TASKBAR" in state, f"not kept out of the taskbar: {state.strip()}")
    hints = s.run("xprop", "-id", windows[0], "_MOTIF_WM_HINTS").split("=")[-1].split(",")
    flags, decorations = int(hints[0], 16), int(hints[2], 16)
    check(flags & 2 and decorations == 0, f"the window asks for decorations: {hints}")


def case_window_manager(exe, src):
    """Under a window manager: full screen, focused, keys and its close work."""
    with Session(exe, src) as s:
        s.start_openbox()
        for key in ("Shift_L", None):
            f = s.start_shown()
            time.sleep(0.3)
            check_window_properties(s)
            window = s.flurn_windows()[0]
            focus = s.xdo("getwindowfocus").strip()
            check(focus == window, f"focus on {focus}, not on the window {window}")
            check_snow(s.shot(), s.sprites, WHITE)
            if key:
                s.key(key)
            else:
                send_delete_window(s.display, int(window))
            rc = f.wait_exit(1.0)
            check(rc == 0, f"{key or 'close'} under the window manager: exit status {rc}")


def kill_server(s, how):
    s.xvfb.send_signal(how)
    s.xvfb.wait()


def open_chooser_then_kill(s, how):
    open_chooser(s)
    kill_server(s, how)


def open_menu_then_kill(s, how):
    open_menu(s, 500, 300, field=BLACK)
    kill_server(s, how)


# What runs when the server goes: the frame loop, the popup menu's loop, the
# chooser's loop. A killed server and one that shuts down in order (as at the
# end of a session) both break the connection.
SERVER_ENDS = [
    ("snowing, the server killed", kill_server, signal.SIGKILL),
    ("snowing, the server ended", kill_server, signal.SIGTERM),
    ("the menu open", open_menu_then_kill, signal.SIGKILL),
    ("the chooser open", open_chooser_then_kill, signal.SIGKILL),
]


def case_server_gone(exe, src):
    """The X server going away under the program: the settings of the run are
    written, and the process ends at once."""
    for what, end, how in SERVER_ENDS:
        with Session(exe, src) as s:
            f = s.start_shown()
            open_menu(s, 500, 300)
            choose(s, DOWN_TO_BLACK)  # a choice of this run, to be found in the file
            check(wait_until(lambda: s.shot().at(5, SCREEN_H - 5) == BLACK, 5), "the field did not turn black")
            end(s, how)
            started = time.monotonic()
            rc = f.wait_exit(2)
            check(rc is not None, f"{what}: still running 2 s after the server went")
            elapsed = time.monotonic() - started
            check(rc == 0, f"{what}: exit status {rc} after {elapsed:.2f} s; stderr {f.stderr()!r}")
            main_section = check_settings_after_exit(s.tmp)
            check(main_section["HAIKEI"] == "1", f"{what}: HAIKEI saved as {main_section['HAIKEI']!r}")


KEYS = [
    ("Shift_L", "a lone Shift"),
    ("a", "a letter"),
    ("Escape", "Escape"),
    ("Control_L", "a lone Control"),
]


def case_keys(exe, src):
    """Any key ends the program within a second, with status 0."""
    with Session(exe, src) as s:
        for key, what in KEYS:
            f = s.start_shown()
            s.key(key)
            rc = f.wait_exit(1.0)
            check(rc == 0, f"{what} ({key}): exit status {rc} (None: still running after 1 s)")
            check_settings_after_exit(s.tmp)
            check(wait_until(lambda: not s.flurn_windows(), 3), f"{what}: the window stayed")


def case_single_instance(exe, src):
    """A second start ends at once; of ten at once one stays; a crash frees the lock."""
    with Session(exe, src) as s:
        first = s.start_shown()
        second = s.start()
        rc = second.wait_exit(5)
        check(rc == 0, f"second start: exit status {rc}")
        check(first.running(), "the first instance ended when the second started")
        check(len(s.flurn_windows()) == 1, f"windows: {s.flurn_windows()}")
        a = s.shot()
        time.sleep(0.2)
        check(s.shot().px != a.px, "the first instance stopped drawing")
        s.key("a")
        check(first.wait_exit(2) == 0, "the first instance did not end on a key")

        ten = [s.start() for _ in range(10)]
        check(wait_until(lambda: sum(p.running() for p in ten) <= 1, 20), "several instances keep running")
        time.sleep(1.0)  # a late starter would still be on its way
        alive = [p for p in ten if p.running()]
        check(len(alive) == 1, f"{len(alive)} of ten concurrent starts are running")
        for p in ten:
            if p is not alive[0]:
                check(p.proc.returncode == 0, f"a refused start ended with {p.proc.returncode}")
        check(wait_until(lambda: len(s.flurn_windows()) == 1, 10), f"windows: {s.flurn_windows()}")

        # The lock goes with the process, however it ends.
        alive[0].proc.kill()
        alive[0].proc.wait()
        after = s.start_shown()
        check(after.running(), "no start after the instance was killed")


def case_cursor(exe, src):
    """No pointer shows over the window."""
    with Session(exe, src) as s:
        s.xdo("mousemove", "500", "400")
        check(visible_cursor_pixels(s.display) > 0, "the probe sees no pointer even over the bare root window")
        s.start_shown()
        for x, y in ((510, 410), (20, 20), (SCREEN_W - 5, SCREEN_H - 5)):
            s.xdo("mousemove", str(x), str(y))
            time.sleep(0.2)
            n = visible_cursor_pixels(s.display)
            check(n == 0, f"the pointer over the window at ({x}, {y}) has {n} visible pixels")


def close_by_window_manager(s, f):
    windows = s.flurn_windows()
    check(len(windows) == 1, f"windows: {windows}")
    send_delete_window(s.display, int(windows[0]))


CLOSES = [
    ("SIGTERM", lambda s, f: f.proc.send_signal(signal.SIGTERM)),
    ("SIGINT", lambda s, f: f.proc.send_signal(signal.SIGINT)),
    ("SIGHUP", lambda s, f: f.proc.send_signal(signal.SIGHUP)),
    ("the window manager's close", close_by_window_manager),
]


def case_signals(exe, src):
    """SIGTERM, SIGINT, SIGHUP and a close by the window manager unload the window like a key."""
    with Session(exe, src) as s:
        for what, close in CLOSES:
            f = s.start_shown()
            close(s, f)
            rc = f.wait_exit(1.0)
            check(rc == 0, f"{what}: exit status {rc} (None: still running after 1 s)")
            check_settings_after_exit(s.tmp)


COMMAND_LINES = [
    (["/c"], False),
    (["/P"], False),
    (["x/Cy"], False),
    (["/s"], True),
    (["/", "c"], True),  # the arguments are joined with spaces: "/ c"
    ([], True),
]


def case_command_line(exe, src):
    """"/c" or "/p" anywhere ends the program at once; other arguments do not."""
    with Session(exe, src) as s:
        for args, runs in COMMAND_LINES:
            f = s.start(args=args)
            if runs:
                check(wait_until(s.flurn_windows, 10), f"{args}: no window")
                s.key("a")
                check(f.wait_exit(2) == 0, f"{args}: no clean exit")
                check(wait_until(lambda: not s.flurn_windows(), 3), f"{args}: the window stayed")
            else:
                rc = f.wait_exit(5)
                check(rc == 0, f"{args}: exit status {rc}")
                check(not os.path.exists(s.ini_path()), f"{args}: settings were written")


def free_display_number():
    used = set(os.listdir("/tmp/.X11-unix")) if os.path.isdir("/tmp/.X11-unix") else set()
    return next(n for n in range(400, 500) if f"X{n}" not in used and not os.path.exists(f"/tmp/.X{n}-lock"))


def case_no_display(exe, src):
    """Without a display: one line on stderr, status 1, no crash."""
    with Session(exe, src, display=False) as s:
        cases = [
            ("no DISPLAY", {}),
            ("DISPLAY without a server", {"DISPLAY": f":{free_display_number()}"}),
            ("QT_QPA_PLATFORM=xcb, no DISPLAY", {"QT_QPA_PLATFORM": "xcb"}),
            ("WAYLAND_DISPLAY without a compositor", {"WAYLAND_DISPLAY": "wayland-77"}),
        ]
        for what, extra in cases:
            env = dict(s.env, **extra)
            f = s.start(env=env)
            rc = f.wait_exit(15)
            err = f.stderr()
            check(rc == 1, f"{what}: exit status {rc}, stderr {err!r}")
            check(err.endswith("\n") and err.count("\n") == 1 and "display" in err,
                  f"{what}: stderr is not one line about the display: {err!r}")
            check(f.stdout() == "", f"{what}: stdout {f.stdout()!r}")
            check(not os.path.exists(s.ini_path()), f"{what}: a settings file was written")


def server_at_rest(pid, fds):
    """The X server holds no more descriptors than with no client and sleeps
    in its event loop: the reset after the last client is over."""
    try:
        state = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0]
        return (len(os.listdir(f"/proc/{pid}/fd")) == fds and state == "S"
                and "epoll" in open(f"/proc/{pid}/wchan").read())
    except OSError:
        return False


def case_sole_client(exe, src):
    """As the only client of an X server that resets when its last client
    has gone, every start shows the window and quits on a key: no start lands
    in the reset (Qt aborts when its connection does). Four starts with the
    server held still from the program's first close of an X connection to
    its next connection (hold_server.c), which lands any such start in the
    reset; sixteen without."""
    hold = os.environ.get("FLURN_E2E_HOLD_SERVER", "")
    check(os.path.isfile(hold), f"FLURN_E2E_HOLD_SERVER={hold!r} names no preload library")
    with Session(exe, src, reset=True) as s:
        pid = s.xvfb.pid
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        # No session bus: Qt would start one through dbus-launch, which
        # stays on as a client of the server.
        s.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={s.tmp}/no-bus"
        held = {"LD_PRELOAD": hold, "HOLD_SERVER_PID": str(pid)}
        for n, (what, extra) in enumerate([("held", held)] * 4 + [("free", {})] * 16, 1):
            at_rest = wait_until(lambda: server_at_rest(pid, fds) and (time.sleep(0.05) or server_at_rest(pid, fds)), 20)
            check(at_rest, f"start {n}: the X server did not come to rest after the last run")
            f = s.start(env=dict(s.env, **extra))
            # Leave the start alone a moment: a second client would keep the
            # server from resetting.
            f.wait_exit(0.5)
            wait_until(lambda: not f.running() or s.flurn_windows(), 20)
            os.kill(pid, signal.SIGCONT)
            rc = f.proc.returncode if not f.running() else None
            how = f"died of signal {-rc}" if rc is not None and rc < 0 else f"ended with status {rc}"
            check(rc is None, f"start {n} ({what}): flurn {how}; stderr {f.stderr()!r}")
            check(s.flurn_windows(), f"start {n} ({what}): no flurn window appeared")
            s.key("space")
            rc = f.wait_exit(10)
            check(rc == 0, f"start {n} ({what}): status {rc} after the key; stderr {f.stderr()!r}")


def case_hidpi(exe, src):
    """With QT_SCALE_FACTOR=2 one surface pixel is still one screen pixel."""
    with Session(exe, src) as s:
        f = s.start_shown(env=dict(s.env, QT_SCALE_FACTOR="2"))
        windows = s.flurn_windows()
        check(len(windows) == 1, f"windows: {windows}")
        geometry = s.window_geometry(windows[0])
        check(geometry == (0, 0, SCREEN_W, SCREEN_H), f"window geometry {geometry}")
        # Pixel-exact 16x16 cells: a flake drawn at twice the size matches none.
        check_snow(s.shot(), s.sprites, WHITE)
        # The menu opens at the pointer, in screen pixels, at scale 2 too.
        s.click(600, 60, 3)  # near the top: the menu, twice as tall, fits below
        menu = wait_until(lambda: foreign_pixels(s.shot(), s.sprites, WHITE), 5)
        check(menu, "a right click at scale 2 opened nothing")
        x0, y0 = min(x for x, _, _ in menu), min(y for _, y, _ in menu)
        check(abs(x0 - 600) <= 2 and abs(y0 - 60) <= 2, f"the menu opened at ({x0}, {y0}), not at (600, 60)")
        s.key("Escape")
        check(wait_until(lambda: not foreign_pixels(s.shot(), s.sprites, WHITE), 3), "the menu stayed open")
        s.key("a")
        check(f.wait_exit(1.0) == 0, "no exit on a key at scale 2")


CASES = {
    "no_shm": case_no_shm,
    "flakes": case_flakes,
    "keys": case_keys,
    "single_instance": case_single_instance,
    "cursor": case_cursor,
    "signals": case_signals,
    "command_line": case_command_line,
    "no_display": case_no_display,
    "sole_client": case_sole_client,
    "hidpi": case_hidpi,
    "window_manager": case_window_manager,
    "server_gone": case_server_gone,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
