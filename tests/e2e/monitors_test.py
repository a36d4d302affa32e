"""flurn on an X server with several monitors: Xorg on the dummy video driver
with two or three outputs laid out by xrandr (that server needs root; the
cases skip elsewhere). The window must cover the primary monitor whole and
exactly, with the picture centred on it and the popup menu at a click on it;
640x480 16BitColor switches that monitor alone, and every way back gives
each output back as it was, with `xrandr --verbose` read before and after.

Cases are named LAYOUT_WM (a layout of the table below under no window
manager, openbox or i3, there with the focus on another output), plus kill (the next start puts back what a killed
run switched), restore (switched at the start, then quit), follow (i3 moves
the window onto the other monitor), fractional (a scale of 1.75), sway (two outputs
of different sizes: the scene is that of the one the window is on) and
xinerama (two heads of Xephyr) and live_WM (a monitor added on the left,
another one made primary, the primary switched off and on again while the
program runs).
"""

import os
import re
import subprocess
import sys
import time

from harness import (WHITE, Failure, Session, check, die_with_parent, main, read_display, wait_until, write_bmp24)

HERE = os.path.dirname(os.path.abspath(__file__))
XSERVER_SH = os.path.join(HERE, "..", "display", "xserver.sh")

# The dummy server starts with DUMMY0 at 1024x768; the other outputs get
# this mode of their own.
BIG_MODE = ("1280x1024_60", "108.00 1280 1328 1440 1688 1024 1025 1028 1066 +hsync +vsync")
FRACTIONAL_MODE = ("2256x1504_60", "288.00 2256 2424 2664 3072 1504 1507 1517 1563 -hsync +vsync")
SMALL_MODE = ("800x600_60", "40.00 800 840 968 1056 600 601 605 628 +hsync +vsync")

# Each layout: xrandr argument lists run in order after the start.
LAYOUTS = {
    # the larger primary right of the output at (0, 0)
    "right": [["--output", "DUMMY1", "--mode", BIG_MODE[0], "--right-of", "DUMMY0", "--primary"]],
    # the smaller primary right of a larger one at (0, 0)
    "left": [["--output", "DUMMY1", "--mode", BIG_MODE[0], "--left-of", "DUMMY0"],
             ["--output", "DUMMY0", "--primary"]],
    # the primary below another one
    "above": [["--output", "DUMMY1", "--mode", BIG_MODE[0], "--above", "DUMMY0"],
              ["--output", "DUMMY0", "--primary"]],
    # the primary at an offset that lines up with nothing
    "offset": [["--output", "DUMMY1", "--mode", BIG_MODE[0], "--pos", "1100x300", "--primary"]],
    # three in a row, the primary in the middle
    "three": [["--output", "DUMMY1", "--mode", BIG_MODE[0], "--right-of", "DUMMY0", "--primary"],
              ["--output", "DUMMY2", "--mode", SMALL_MODE[0], "--right-of", "DUMMY1"]],
}
WMS = ("none", "openbox", "i3")

# The picture: a green block, centred on the monitor's scene.
PICTURE_W, PICTURE_H = 200, 100
GREEN = 0x00FF00
# Down presses from the opened menu to "640x480 16BitColor" with a picture
# set: no picture, open, three snow levels, blizzard, then the item.
DOWNS_TO_DISP = 7


def start_dummy(s):
    """Xorg on the dummy driver, with the display tests' configuration, as
    the session's server."""
    if os.geteuid() != 0:
        print("SKIP: Xorg with the dummy driver needs root")
        sys.exit(77)
    drivers = [p for p in ("/usr/lib/xorg/modules/drivers/dummy_drv.so",) if os.path.exists(p)]
    if not drivers or not subprocess.run(["sh", "-c", "command -v Xorg xrandr"], stdout=subprocess.DEVNULL).returncode == 0:
        print("SKIP: Xorg, its dummy driver or xrandr is missing")
        sys.exit(77)
    conf = os.path.join(s.tmp, "xorg.conf")
    confdir = os.path.join(s.tmp, "xorg.conf.d")
    os.mkdir(confdir)
    subprocess.run(["bash", "-c", f'. "{XSERVER_SH}" && xs_write_dummy_config 24 "{conf}"'], check=True)
    read_fd, write_fd = os.pipe()
    s.xvfb = subprocess.Popen(
        ["Xorg", "-displayfd", str(write_fd), "-config", conf, "-configdir", confdir, "-noreset", "-nolisten",
         "tcp", "-logfile", os.path.join(s.tmp, "xorg.log")],
        pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=die_with_parent)
    os.close(write_fd)
    s.display = read_display(read_fd, "Xorg", 30)
    s.env["DISPLAY"] = s.display
    s.env["QT_QPA_PLATFORM"] = "xcb"
    check(wait_until(lambda: subprocess.run(["xdpyinfo", "-display", s.display], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL).returncode == 0, 30), "Xorg does not answer")
    for name, line in (BIG_MODE, SMALL_MODE):
        s.run("xrandr", "--newmode", name, *line.split())
    for out in ("DUMMY1", "DUMMY2"):
        for name, _ in (BIG_MODE, SMALL_MODE):
            s.run("xrandr", "--addmode", out, name)


def xrandr(s, *args):
    s.run("xrandr", *args)


def verbose(s):
    """xrandr --verbose without the time stamps of the last changes."""
    return "\n".join(line for line in s.run("xrandr", "--verbose").splitlines() if "Timestamp:" not in line)


def monitors(s):
    """{name: (x, y, w, h)} of the lit monitors, and the primary's name."""
    out, primary = {}, None
    for line in s.run("xrandr", "--listmonitors").splitlines()[1:]:
        m = re.match(r"\s*\d+: ([+*]*)(\S+) (\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)", line)
        if m:
            out[m.group(2)] = (int(m.group(5)), int(m.group(6)), int(m.group(3)), int(m.group(4)))
            if "*" in m.group(1):
                primary = m.group(2)
    return out, primary


def primary_rect(s):
    mons, primary = monitors(s)
    check(primary is not None, "no primary monitor")
    return mons[primary]


def picture_box(shot):
    """The bounding box (x, y, w, h) of the green picture on screen, or None."""
    xs, ys = [], []
    for y in range(shot.h):
        row = shot.px[y * shot.w:(y + 1) * shot.w]
        if GREEN in row:
            xs += (row.index(GREEN), shot.w - 1 - row[::-1].index(GREEN))
            ys.append(y)
    if not xs:
        return None
    return (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)


def half_even(v):
    return int(round(v))


def expected_picture(rect):
    x, y, w, h = rect
    return (x + half_even(w / 2 - PICTURE_W / 2), y + half_even(h / 2 - PICTURE_H / 2), PICTURE_W, PICTURE_H)


def covers(s, rect, what):
    """The flurn window lies exactly on rect, and its picture is centred on
    it; waits for both, since a refit or a window manager takes a moment."""
    state = {}

    def there():
        windows = s.flurn_windows()
        if len(windows) != 1:
            state["why"] = f"{len(windows)} flurn windows"
            return False
        geometry = s.window_geometry(windows[0])
        try:
            shot = s.shot()
        except subprocess.CalledProcessError:
            # xwd read the root's size just before xrandr changed it
            state["why"] = f"window at {geometry}, no screenshot"
            return False
        box = picture_box(shot)
        # The monitor's edges show the field, not the bare (black) root.
        x, y, w, h = rect
        edges = [(x + w // 2, y), (x + w // 2, y + h - 1), (x, y + h // 2), (x + w - 1, y + h // 2)]
        bare = [p for p in edges if p[0] >= shot.w or p[1] >= shot.h or shot.at(*p) == 0]
        state["why"] = f"window at {geometry}, picture at {box}, bare edge pixels {bare}"
        return geometry == rect and box == expected_picture(rect) and not bare
    check(wait_until(there, 20, step=0.2),
          f"{what}: want the window at {rect} and the picture at {expected_picture(rect)}; {state.get('why')}")


def viewable_windows(s):
    """(x, y, w, h) of the viewable top-level windows."""
    out = []
    for line in s.run("xwininfo", "-root", "-children").splitlines():
        m = re.match(r"\s+(0x[0-9a-f]+) ", line)
        if not m:
            continue
        info = s.run("xwininfo", "-id", m.group(1), check_rc=False)
        if "IsViewable" not in info:
            continue
        v = {k.strip(): val.strip() for k, val in (l.split(":", 1) for l in info.splitlines() if ":" in l)}
        try:
            out.append((int(v["Absolute upper-left X"]), int(v["Absolute upper-left Y"]), int(v["Width"]),
                        int(v["Height"])))
        except (KeyError, ValueError):
            pass
    return out


def menu_at(s, x, y):
    """Right-clicks at (x, y) and waits for the popup menu with its top-left
    corner there."""
    s.click(x, y, 3)
    state = {}

    def there():
        wins = viewable_windows(s)
        state["wins"] = wins
        return any(w[0] == x and w[1] == y and 60 < w[2] < 600 and 100 < w[3] < 800 for w in wins)
    check(wait_until(there, 10, step=0.2), f"no popup menu at the click ({x}, {y}); windows {state.get('wins')}")
    time.sleep(0.3)


def choose_disp(s, rect):
    menu_at(s, rect[0] + 40, rect[1] + 30)
    s.key(*(["Down"] * DOWNS_TO_DISP), "Return")


def setup(s, layout, wm, disp=0):
    start_dummy(s)
    for args in LAYOUTS[layout]:
        xrandr(s, *args)
    picture = os.path.join(s.tmp, "green.bmp")
    write_bmp24(picture, PICTURE_W, PICTURE_H, lambda x, y: GREEN)
    with open(s.ini_path(), "w") as f:
        f.write(f"[MAIN]\nFILE={picture}\nDISP={disp}\nHAIKEI=0\nFLURN=3\nFUBUKI=0\n")
    if wm == "openbox":
        s.start_openbox()
    elif wm == "i3":
        s.start_i3()


def start(s):
    f = s.start()
    check(wait_until(s.flurn_windows, 20), f"no flurn window; stderr {f.stderr()!r}")
    return f


def quit_by_key(s, f):
    s.key("q")
    rc = f.wait_exit(15)
    check(rc == 0, f"the program did not end with 0 on a key: {rc}; stderr {f.stderr()!r}")


def same_verbose(s, before, what):
    state = {}

    def same():
        state["now"] = verbose(s)
        return state["now"] == before
    if not wait_until(same, 10, step=0.2):
        import difflib
        diff = "\n".join(difflib.unified_diff(before.splitlines(), state["now"].splitlines(), lineterm="", n=1))
        raise Failure(f"{what}: the outputs are not as they were:\n{diff}")


def run_layout(exe, src, layout, wm):
    with Session(exe, src, display=False) as s:
        setup(s, layout, wm)
        before = verbose(s)
        mons_before, primary = monitors(s)
        marked = primary
        if wm == "i3":
            # i3 puts a new window on the output that has the focus, unless
            # it maps full-screen with the rectangle of another output.
            s.run("i3-msg", "focus", "output", next(name for name in sorted(mons_before) if name != primary))
        rect = mons_before[primary]
        f = start(s)
        covers(s, rect, "at the start")
        menu_at(s, rect[0] + 100, rect[1] + 80)
        s.key("Escape")
        time.sleep(0.5)
        check(f.running(), "Escape in the menu ended the program")

        # On: the primary alone at 640x480, in its place; the window on it.
        choose_disp(s, rect)
        switched = (rect[0], rect[1], 640, 480)
        check(wait_until(lambda: monitors(s)[0].get(primary) == switched, 15),
              f"the primary is {monitors(s)[0].get(primary)} after the switch, want {switched}")
        others = {k: v for k, v in monitors(s)[0].items() if k != primary}
        check(others == {k: v for k, v in mons_before.items() if k != primary},
              f"the switch changed other monitors: {others}")
        check(monitors(s)[1] == marked, f"the primary mark moved from {marked} to {monitors(s)[1]}")
        covers(s, switched, "while switched")
        # Off again, by the item.
        choose_disp(s, switched)
        same_verbose(s, before, "after the item's second click")
        covers(s, rect, "after the switch back")
        # On, and quit while switched.
        choose_disp(s, rect)
        check(wait_until(lambda: monitors(s)[0].get(primary) == switched, 15), "the second switch did not happen")
        quit_by_key(s, f)
        same_verbose(s, before, "after the exit while switched")


def start_switched(s):
    """Starts flurn with DISP=1 in its settings: the outputs as they were
    before (xrandr --verbose), the primary's rectangle, and the program once
    it has switched the primary."""
    before = verbose(s)
    rect = primary_rect(s)
    primary = monitors(s)[1]
    f = start(s)
    check(wait_until(lambda: monitors(s)[0].get(primary) == (rect[0], rect[1], 640, 480), 15),
          "DISP=1 did not switch the primary at the start")
    return before, rect, f


def case_kill(exe, src):
    """A run killed while switched: the next start gives the output back."""
    with Session(exe, src, display=False) as s:
        setup(s, "right", "none", disp=1)
        xrandr(s, "--output", "DUMMY0", "--mode", "1024x768_75")  # a rate of its own on the other output
        before, rect, f = start_switched(s)
        f.proc.kill()
        f.proc.wait()
        with open(s.ini_path(), "r+") as ini:
            text = ini.read().replace("DISP=1", "DISP=0")
            ini.seek(0)
            ini.write(text)
            ini.truncate()
        f = start(s)
        same_verbose(s, before, "at the start after the kill")
        covers(s, rect, "after the recovery")
        quit_by_key(s, f)
        same_verbose(s, before, "after the exit")


def case_restore(exe, src):
    """Switched at the start, quit: every output as it was, wherever the
    window went."""
    with Session(exe, src, display=False) as s:
        setup(s, "right", "none", disp=1)
        before, rect, f = start_switched(s)
        time.sleep(0.5)
        quit_by_key(s, f)
        same_verbose(s, before, "after the exit")


def case_follow(exe, src):
    """The window manager moves the window onto another monitor: the scene
    follows it there, and a key still quits."""
    with Session(exe, src, display=False) as s:
        setup(s, "right", "i3")
        f = start(s)
        covers(s, primary_rect(s), "at the start")
        s.run("i3-msg", '[title="^flurn$"] move container to output DUMMY0')
        covers(s, monitors(s)[0]["DUMMY0"], "after i3 moved the window")
        quit_by_key(s, f)


def covers_some(s, what):
    """The window lies exactly on one of the monitors, with the picture
    centred on that one."""
    state = {}

    def on_one():
        windows = s.flurn_windows()
        if len(windows) != 1:
            return False
        g = s.window_geometry(windows[0])
        try:
            box = picture_box(s.shot())
        except subprocess.CalledProcessError:
            return False
        state["why"] = f"window at {g}, picture at {box}, monitors {monitors(s)[0]}"
        return g in monitors(s)[0].values() and box == expected_picture(g)
    check(wait_until(on_one, 20, step=0.2), f"{what}: not on one monitor with its scene; {state.get('why')}")


def run_live(exe, src, wm):
    """Monitors changed while the program runs: it ends up on the primary.
    i3 takes a while to set up an output that came (back), and may keep the
    window on another one meanwhile (it moves a mapped window only by its own
    commands): there the scene must fit the monitor the window is on."""
    with Session(exe, src, display=False) as s:
        setup(s, "right", wm)

        def on_primary(what):
            if wm == "i3":
                covers_some(s, what)
            else:
                covers(s, primary_rect(s), what)
        f = start(s)
        covers(s, primary_rect(s), "at the start")
        # A monitor added on the left: the others move right.
        xrandr(s, "--output", "DUMMY2", "--mode", SMALL_MODE[0], "--left-of", "DUMMY0")
        check(wait_until(lambda: "DUMMY2" in monitors(s)[0], 10), "DUMMY2 did not come up")
        on_primary("after a monitor was added on the left")
        # Another monitor made primary, of another size.
        xrandr(s, "--output", "DUMMY0", "--primary")
        on_primary("after DUMMY0 was made primary")
        # The primary gone: the program moves to the one Qt names primary.
        xrandr(s, "--output", "DUMMY0", "--off")
        check(wait_until(lambda: "DUMMY0" not in monitors(s)[0], 10), "DUMMY0 did not go")
        if monitors(s)[1] is not None and wm != "i3":
            covers(s, primary_rect(s), "after the primary was switched off")
        else:
            covers_some(s, "after the primary was switched off")
        # The primary plugged in again, on the left.
        xrandr(s, "--output", "DUMMY0", "--mode", "1024x768_66", "--left-of", "DUMMY2", "--primary")
        check(wait_until(lambda: monitors(s)[1] == "DUMMY0", 10), "DUMMY0 did not come back as the primary")
        on_primary("after the primary came back")
        menu_at(s, *(lambda g: (g[0] + 50, g[1] + 50))(s.window_geometry(s.flurn_windows()[0])))
        s.key("Escape")
        time.sleep(0.5)
        quit_by_key(s, f)


def case_fractional(exe, src):
    """At a scale of 1.75, a 2256 x 1504 primary right of another monitor:
    covered to the pixel, the picture centred on it."""
    with Session(exe, src, display=False) as s:
        setup(s, "right", "none")
        s.run("xrandr", "--newmode", FRACTIONAL_MODE[0], *FRACTIONAL_MODE[1].split())
        s.run("xrandr", "--addmode", "DUMMY1", FRACTIONAL_MODE[0])
        s.run("xrandr", "--output", "DUMMY1", "--mode", FRACTIONAL_MODE[0])
        s.env["QT_SCALE_FACTOR"] = "1.75"
        f = start(s)
        covers(s, primary_rect(s), "at the start")
        quit_by_key(s, f)


def case_sway(exe, src):
    """sway with two outputs of different sizes (nested in Xvfb, one X window
    each): flurn, moved onto the smaller one, stays full-screen there, and
    its scene becomes that output's, the picture centred on it."""
    from harness import parse_xwd
    from wayland_test import Sway
    with Session(exe, src) as s:
        s.env["WLR_X11_OUTPUTS"] = "2"
        sway = Sway(s)
        check(wait_until(lambda: len(sway.outputs()) == 2, 10), f"sway shows outputs {sway.outputs()}")
        small = sorted(sway.outputs())[1]
        sway.msg("output", small, "resolution", "800x600")
        check(wait_until(lambda: sway.outputs()[small] == (800, 600), 10), f"outputs: {sway.outputs()}")
        picture = os.path.join(s.tmp, "green.bmp")
        write_bmp24(picture, PICTURE_W, PICTURE_H, lambda x, y: GREEN)
        with open(s.ini_path(), "w") as f:
            f.write(f"[MAIN]\nFILE={picture}\nDISP=0\nHAIKEI=0\nFLURN=3\nFUBUKI=0\n")
        f = s.start(env=sway.env)
        check(wait_until(lambda: [v[2] for v in sway.views()] == [1], 15), f"not full-screen: {sway.views()}")
        sway.msg('[title="^flurn$"] move container to output ' + small)
        # The output's own X window (the one of its size) shows what sway
        # renders on it; raised over the other one, it can be read whole.
        def output_window():
            return [w for w in s.run("xdotool", "search", "--onlyvisible", "--name", ".*", check_rc=False).split()
                    if s.window_geometry(w)[2:] == (800, 600)]
        window = wait_until(output_window, 10)
        check(window, f"no X window for {small}")
        s.xdo("windowraise", window[0])
        state = {}

        def fitted():
            views = sway.views()
            shot = parse_xwd(subprocess.run(["xwd", "-id", window[0], "-silent", "-display", s.display],
                                            stdout=subprocess.PIPE, check=True, timeout=30).stdout)
            state["why"] = f"windows {views}, picture at {picture_box(shot)} of a {shot.w} x {shot.h} output"
            return (len(views) == 1 and views[0][2] == 1 and views[0][3][2:] == (800, 600)
                    and picture_box(shot) == expected_picture((0, 0, 800, 600)))
        check(wait_until(fitted, 20, step=0.3), f"the scene does not fit the output it is on: {state.get('why')}")
        s.xdo("mousemove", "10", "10")
        f.proc.terminate()
        check(f.wait_exit(10) == 0, "flurn did not end on SIGTERM")


def root_size(s):
    m = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", s.run("xdpyinfo"))
    return int(m.group(1)), int(m.group(2))


def case_xinerama(exe, src):
    """Xephyr with two heads through Xinerama, whose RandR pretends one
    output of the first head's size: flurn covers the first head, the menu
    opens at a click on it, and the display item cannot take the other
    head's area away (the switch is refused, the screen keeps its size)."""
    import shutil
    from harness import read_ini
    if not shutil.which("Xephyr"):
        print("SKIP: Xephyr is not installed")
        sys.exit(77)
    with Session(exe, src) as s:
        read_fd, write_fd = os.pipe()
        xephyr = subprocess.Popen(
            ["Xephyr", "-displayfd", str(write_fd), "-screen", "1024x768", "-screen", "1280x1024", "+xinerama",
             "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,), env=s.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(s.tmp, "xephyr.log"), "wb"),
            preexec_fn=die_with_parent)
        s.procs.append(xephyr)
        os.close(write_fd)
        s.display = read_display(read_fd, "Xephyr", 30)
        s.env["DISPLAY"] = s.display
        check(wait_until(lambda: subprocess.run(["xdpyinfo", "-display", s.display], stdout=subprocess.DEVNULL,
                                                stderr=subprocess.DEVNULL).returncode == 0, 30), "Xephyr does not answer")
        check(root_size(s) == (2304, 1024), f"Xephyr's screen is {root_size(s)}")
        picture = os.path.join(s.tmp, "green.bmp")
        write_bmp24(picture, PICTURE_W, PICTURE_H, lambda x, y: GREEN)
        with open(s.ini_path(), "w") as f:
            f.write(f"[MAIN]\nFILE={picture}\nDISP=0\nHAIKEI=0\nFLURN=3\nFUBUKI=0\n")
        head = (0, 0, 1024, 768)
        f = start(s)
        covers(s, head, "at the start")
        menu_at(s, 300, 200)
        s.key("Escape")
        time.sleep(0.5)
        choose_disp(s, head)
        time.sleep(1.0)
        check(root_size(s) == (2304, 1024), f"after the display item the screen is {root_size(s)}")
        covers(s, head, "after the display item")
        quit_by_key(s, f)
        check(root_size(s) == (2304, 1024), f"after the exit the screen is {root_size(s)}")
        disp = read_ini(s.ini_path()).get("MAIN", {}).get("DISP")
        check(disp == "0", f"DISP saved as {disp!r}")


CASES = {"xinerama": case_xinerama, "sway": case_sway, "fractional": case_fractional, "kill": case_kill,
         "restore": case_restore, "follow": case_follow}
for _wm in WMS:
    CASES[f"live_{_wm}"] = (lambda wm: lambda exe, src: run_live(exe, src, wm))(_wm)
for _layout in LAYOUTS:
    for _wm in WMS:
        CASES[f"{_layout}_{_wm}"] = (lambda layout, wm: lambda exe, src: run_layout(exe, src, layout, wm))(_layout, _wm)

if __name__ == "__main__":
    sys.exit(main(CASES))
