"""End-to-end: files that are not what they claim to be, files that change
while they load, and kills in the middle of the save. The real program must
neither hang nor show memory that no file defined, and must leave nothing
behind."""

import fcntl
import os
import re
import signal
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (WHITE, Session, check, check_settings_after_exit, foreign_pixels,  # noqa: E402
                     main, wait_until, write_bmp24)
from menu_test import open_chooser, pick_in_chooser  # noqa: E402
from picture_test import check_shown, write_settings  # noqa: E402
from settings_test import quit_by_key, wait_snow  # noqa: E402

BMP_FIXTURES = ("rle-ends-early.bmp", "offset-zero.bmp", "unknown-header.bmp")


def state_of(path):
    """What a change to an odd file would show: its kind, inode, mode, time
    of change, and a link's target or a folder's listing."""
    st = os.lstat(path)
    extra = None
    if stat.S_ISLNK(st.st_mode):
        extra = os.readlink(path)
    elif stat.S_ISDIR(st.st_mode):
        extra = sorted(os.listdir(path))
    return stat.S_IFMT(st.st_mode), st.st_ino, st.st_mode, st.st_mtime_ns, st.st_ctime_ns, extra


def timed_start(s, what):
    """Starts flurn and waits for snow on white; returns (process, seconds)."""
    started = time.monotonic()
    f = s.start()
    check(wait_until(s.flurn_windows, 20), f"{what}: no flurn window within 20 s; stderr: {f.stderr()!r}")
    wait_snow(s, f, WHITE)
    return f, time.monotonic() - started


def listing(folder):
    """The folder's names, without the output files of the started processes."""
    return sorted(n for n in os.listdir(folder) if not re.fullmatch(r"flurn\d+\.(out|err)", n))


def temp_files(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".flurn.ini."))


# -------------------------------------------------------------------- cases

def make_fifo(path):
    os.mkfifo(path, 0o644)


def make_zero_link(path):
    os.symlink("/dev/zero", path)


def make_folder(path):
    os.mkdir(path, 0o755)


ODD_SETTINGS = [("a FIFO", make_fifo), ("a link to /dev/zero", make_zero_link), ("a folder", make_folder)]


def case_odd_settings(exe, src):
    """A FIFO, a link to /dev/zero or a folder named flurn.ini: flurn starts
    as fast as without a settings file, snows, quits on a key with status 0
    and leaves the odd file as it was."""
    with Session(exe, src) as s:
        f, usual = timed_start(s, "without a settings file")
        quit_by_key(s, f, "without a settings file")
        os.remove(s.ini_path())
        print(f"usual start: {usual:.2f} s")
        for what, make in ODD_SETTINGS:
            make(s.ini_path())
            before, names = state_of(s.ini_path()), listing(s.tmp)
            f, took = timed_start(s, what)
            print(f"{what}: started in {took:.2f} s")
            check(took <= 2 * usual + 3, f"{what}: the start took {took:.2f} s, a usual one {usual:.2f} s")
            quit_by_key(s, f, what)
            check(state_of(s.ini_path()) == before, f"{what}: changed to {state_of(s.ini_path())!r}")
            check(listing(s.tmp) == names, f"{what}: the folder now holds {listing(s.tmp)}")
            if stat.S_ISDIR(os.lstat(s.ini_path()).st_mode):
                os.rmdir(s.ini_path())
            else:
                os.remove(s.ini_path())


# What every run here writes at exit, in the writer's order: each step of the
# save leaves exactly these bytes, so a torn file shows at once.
SAVED = b"[MAIN]\r\nFILE=\r\nDISP=0\r\nHAIKEI=0\r\nFLURN=3\r\nFUBUKI=0\r\n"
KILLS = range(1, 11)


def case_kill_during_save(exe, src):
    """SIGKILL at the n-th fsync of the save (n = 1..10, two per key): at
    most one temporary file stays, the settings file is whole, and the next
    start and quit leave no temporary file behind."""
    with Session(exe, src) as s:
        killed_with_temp = 0
        for n in KILLS:
            with open(s.ini_path(), "wb") as ini:
                ini.write(SAVED)
            strace = ["-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                      "-e", f"inject=fsync:signal=SIGKILL:when={n}", s.exe]
            f = s.start(args=strace, exe="strace")
            check(wait_until(s.flurn_windows, 20), f"kill {n}: no flurn window; stderr: {f.stderr()!r}")
            wait_snow(s, f, WHITE)
            s.key("a")
            rc = f.wait_exit(10)
            check(rc is not None and rc != 0, f"kill {n}: the program was not killed (status {rc}); "
                                               f"stderr: {f.stderr()!r}")
            left = temp_files(s.tmp)
            killed_with_temp += bool(left)
            check(len(left) <= 1, f"kill {n}: {left} after the kill")
            check(open(s.ini_path(), "rb").read() == SAVED,
                  f"kill {n}: the settings file reads {open(s.ini_path(), 'rb').read()!r}")

            f = s.start()
            wait_snow(s, f, WHITE)
            quit_by_key(s, f, f"the start after kill {n}")
            check(temp_files(s.tmp) == [], f"after kill {n} and a normal run: {temp_files(s.tmp)} remain")
            check_settings_after_exit(s.tmp)
            check(open(s.ini_path(), "rb").read() == SAVED,
                  f"after kill {n}: the settings file reads {open(s.ini_path(), 'rb').read()!r}")
        # Every other kill hits the temporary file's own fsync.
        check(killed_with_temp >= len(KILLS) // 2 - 1,
              f"only {killed_with_temp} kills left a temporary file; the kills missed the save")
        print(f"{killed_with_temp} of {len(KILLS)} kills left a temporary file, each removed by the next run")


def case_bmp_undefined_pixels(exe, src):
    """BMP files whose pixels are not all defined by the file (an RLE stream
    that ends early, pixel data at offset 0, an unknown header size), each
    loaded in two processes whose fresh memory is filled differently: both
    give no picture, as for any unreadable file."""
    with Session(exe, src) as s:
        failures = []
        for name in BMP_FIXTURES:
            path = os.path.join(s.tmp, name)
            with open(os.path.join(src, "tests", "data", "bmp", name), "rb") as fixture:
                open(path, "wb").write(fixture.read())
            results = []
            for fill in ("85", "170"):
                with open(s.ini_path(), "wb") as ini:
                    ini.write(f"[MAIN]\r\nFILE={path}\r\n".encode())
                env = dict(s.env, MALLOC_PERTURB_=fill)
                f = s.start_shown(env=env, field=None)
                odd = foreign_pixels(s.shot(), s.sprites, WHITE)
                quit_by_key(s, f, f"{name} with MALLOC_PERTURB_={fill}")
                saved = check_settings_after_exit(s.tmp)["FILE"]
                results.append((odd, saved))
                print(f"{name}, MALLOC_PERTURB_={fill}: {len(odd)} pixels neither white nor flakes "
                      f"{odd[:2]}, FILE saved as {saved!r}")
            if results[0] != results[1]:
                failures.append(f"{name}: the two loads differ")
            if any(odd or saved for odd, saved in results):
                failures.append(f"{name}: shown as a picture, not refused")
        check(not failures, "; ".join(failures))


def case_dead_record_temps(exe, src):
    """Temporary files of the display-mode record in the runtime folder, as
    runs killed at the record's rename leave them: a start removes the
    unlocked ones and leaves the one a live writer holds locked."""
    with Session(exe, src) as s:
        runtime = s.env["XDG_RUNTIME_DIR"]
        dead = [os.path.join(runtime, f"flurn-display-mode.Dead0{n}") for n in range(3)]
        for path in dead:
            open(path, "wb").close()
        live = os.path.join(runtime, "flurn-display-mode.Live01")
        with open(live, "wb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            f = s.start()
            wait_snow(s, f, WHITE)
            quit_by_key(s, f, "the start over dead temporary files")
            left = sorted(n for n in os.listdir(runtime) if n.startswith("flurn-display-mode."))
        check(left == ["flurn-display-mode.Live01"], f"after a start the runtime folder holds {left}")


# ------------------------------------------------- pictures that change

def fixture_bytes(src, name):
    with open(os.path.join(src, "tests", "data", "bmp", name), "rb") as f:
        return f.read()


def write_picture(path, w, h):
    """A w x h BMP whose colours tell every pixel apart; returns colour_at."""
    def colour_at(x, y):
        return (x & 0xFF) << 16 | (y & 0x7F) << 8 | ((3 * x + 7 * y) & 0xFF)
    write_bmp24(path, w, h, colour_at)
    return colour_at


def check_no_picture(s, f, what):
    """Snow on the white field, a key quits, and FILE is saved empty."""
    wait_snow(s, f, WHITE)
    quit_by_key(s, f, what)
    saved = check_settings_after_exit(s.tmp)["FILE"]
    check(saved == "", f"{what}: FILE saved as {saved!r}")


def traced_start(s, path, call, when, change):
    """Starts flurn with FILE=path under strace, which holds the when-th
    system call `call` on path for 3 s at its entry; change() runs while it
    is held (or, when flurn makes no such call, once its window is up).
    Returns the process, whether the call was held, and whether it had
    returned before the change was made (a machine too slow for the test)."""
    write_settings(s, path)
    log = os.path.join(s.tmp, "strace.log")
    strace = ["-f", "-qq", "-o", log, "-P", path, "-e", f"trace={call}",
              "-e", f"inject={call}:delay_enter=3000000:when={when}", s.exe]
    f = s.start(args=strace, exe="strace")

    def text():
        return open(log, errors="replace").read() if os.path.exists(log) else ""

    def held():
        # strace writes a call's entry at once, its result when it returns.
        return text().count(f"{call}(") >= when
    check(wait_until(lambda: held() or s.flurn_windows() or not f.running(), 20),
          f"neither the call nor a window came; stderr: {f.stderr()!r}")
    was_held = held()
    change()
    return f, was_held, was_held and "(DELAYED)" in text()  # the held call's result ends so


def kill_traced(f):
    """Kills strace's children (flurn, which a killed strace would let run
    on) and strace."""
    children = open(f"/proc/{f.pid}/task/{f.pid}/children").read().split()
    for pid in children:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except ProcessLookupError:
            pass
    f.proc.kill()
    f.proc.wait()


def replace_with_fifo(path):
    fifo = path + ".fifo"
    os.mkfifo(fifo, 0o644)
    os.rename(fifo, path)


def case_fifo_chosen(exe, src):
    """A FIFO picked in the chooser is no picture: the snow goes on, a key
    quits, and FILE is saved empty."""
    with Session(exe, src) as s:
        fifo = os.path.join(s.tmp, "pic.bmp")
        os.mkfifo(fifo, 0o644)
        f = s.start_shown()
        open_chooser(s)
        pick_in_chooser(s, fifo)
        check_no_picture(s, f, "a FIFO from the chooser")


def case_picture_swapped(exe, src):
    """A picture named in FILE that changes while flurn loads it: a FIFO put
    in its place after flurn looked at the name, a good BMP renamed over a
    hostile one while it is read, a file cut short at the end of the read.
    flurn neither hangs nor shows pixels that no file defined; what it shows
    is one file's picture, whole, or none."""
    with Session(exe, src) as s:
        path = os.path.join(s.tmp, "pic.bmp")
        good = os.path.join(s.tmp, "good.bmp")
        w, h = 300, 200
        colour_at = write_picture(good, w, h)
        good_bytes = open(good, "rb").read()

        def write_hostile():
            open(path, "wb").write(fixture_bytes(src, "rle-ends-early.bmp"))

        def write_good():
            open(path, "wb").write(good_bytes)

        def rename_good_over():
            open(good, "wb").write(good_bytes)
            os.rename(good, path)

        def cut_in_half():
            os.truncate(path, len(good_bytes) // 2)

        # (what, file before, call held, its n-th, change, picture expected)
        table = [
            ("a FIFO put in place at the first open", write_good, "openat", 1,
             lambda: replace_with_fifo(path), False),
            ("a good BMP renamed over a hostile one at the second open", write_hostile, "openat", 2,
             rename_good_over, False),
            ("the file cut in half at the first close", write_good, "close", 1, cut_in_half, True),
            ("the file cut in half at the first read", write_good, "read", 1, cut_in_half, False),
        ]

        def run(what, before, call, when, change, shown):
            if os.path.lexists(path):
                os.remove(path)
            before()
            f, held, late = traced_start(s, path, call, when, change)
            print(f"{what}: {'held' if held else 'no such call'}")
            try:
                check(not late, f"the {call} returned before the change was made")
                check(wait_until(s.flurn_windows, 10), f"no flurn window within 10 s; stderr: {f.stderr()!r}")
                if not shown:
                    check_no_picture(s, f, what)
                    return
                time.sleep(0.5)
                check_shown(s, s.shot(), w, h, colour_at)
                quit_by_key(s, f, what)
                saved = check_settings_after_exit(s.tmp)["FILE"]
                check(saved == path, f"FILE saved as {saved!r}")
            finally:
                if f.running():  # a hung start holds the one-instance lock: flurn goes first, then strace
                    kill_traced(f)

        failures = []
        for row in table:
            try:
                run(*row)
            except AssertionError as e:
                failures.append(f"{row[0]}: {e}")
                print(f"failed: {failures[-1]}")
        check(not failures, "; ".join(failures))


CASES = {
    "odd_settings": case_odd_settings,
    "kill_during_save": case_kill_during_save,
    "bmp_undefined_pixels": case_bmp_undefined_pixels,
    "dead_record_temps": case_dead_record_temps,
    "fifo_chosen": case_fifo_chosen,
    "picture_swapped": case_picture_swapped,
}

if __name__ == "__main__":
    sys.exit(main(CASES))
