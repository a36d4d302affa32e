#!/usr/bin/env python3
"""Peak memory and time of the real program with a large settings file.

Runs flurn under a private Xvfb (the end-to-end harness) twice: once with a
small settings file holding the five keys, once with the same five keys at
the end of a file padded with empty lines (LF, or CR LF) to --mib MiB. Each run starts,
waits until the settings show (black field, heavy snow), quits on a key and
reads back what the exit wrote. The peak RSS of each process comes from
wait4 (ru_maxrss), so it covers the start and the five writes of the exit.

Target: the large run's peak is at most 3 x the file's size above the small
run's, and both runs read the keys right. Prints the figures; exits 1 when
the target is missed or a run goes wrong.

    bench/settings-size.py [--mib N] [--break lf|crlf] [--flurn EXE]

EXE defaults to build/linux/flurn.
"""

import argparse
import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from harness import BLACK, Session, check, find_flakes, read_ini, wait_until, write_bmp24  # noqa: E402

HEAVY_MIN_CELLS = 60


def run(exe, padding_bytes, line_break):
    """One start and quit; returns (peak RSS KiB, seconds to the shown
    settings, seconds of the exit, file size)."""
    with Session(exe, root) as s:
        picture = os.path.join(s.tmp, "pic.bmp")
        write_bmp24(picture, 4, 4, lambda x, y: 0x000000)
        keys = f"[MAIN]\r\nFILE={picture}\r\nDISP=0\r\nHAIKEI=1\r\nFLURN=1\r\nFUBUKI=1\r\n".encode()
        with open(s.ini_path(), "wb") as ini:
            ini.write(line_break * (padding_bytes // len(line_break)))
            ini.write(keys)
        size = os.path.getsize(s.ini_path())
        started = time.monotonic()
        f = s.start()
        shown = wait_until(lambda: s.flurn_windows() and
                           len(find_flakes(s.shot(), s.sprites, BLACK)[0]) >= HEAVY_MIN_CELLS, 300, step=0.2)
        check(shown, f"the settings never showed (black field, heavy snow); stderr: {f.stderr()!r}")
        start_s = time.monotonic() - started
        quit_at = time.monotonic()
        s.key("a")
        _, status, usage = os.wait4(f.pid, 0)
        exit_s = time.monotonic() - quit_at
        f.proc.returncode = os.waitstatus_to_exitcode(status)
        check(f.proc.returncode == 0, f"exit status {f.proc.returncode}")
        main = read_ini(s.ini_path()).get("MAIN", {})
        want = {"FILE": picture, "DISP": "0", "HAIKEI": "1", "FLURN": "1", "FUBUKI": "1"}
        got = {k: main.get(k) for k in want}
        check(got == want, f"written back as {got}, not {want}")
        check(os.path.getsize(s.ini_path()) == size, "the file changed its size")
        return usage.ru_maxrss, start_s, exit_s, size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mib", type=float, default=10)
    parser.add_argument("--break", dest="brk", choices=("lf", "crlf"), default="lf",
                        help="the empty lines' break (lf: the most lines)")
    parser.add_argument("--flurn", default=os.path.join(root, "build", "linux", "flurn"))
    args = parser.parse_args()
    try:
        line_break = b"\n" if args.brk == "lf" else b"\r\n"
        small = run(args.flurn, 0, line_break)
        large = run(args.flurn, int(args.mib * 1024 * 1024), line_break)
    except AssertionError as e:
        print(f"FAIL: {e}")
        return 1
    size_kib = large[3] / 1024
    above = large[0] - small[0]
    print(f"{'settings file':>16} {'peak RSS':>10} {'to settings shown':>18} {'exit':>8}")
    for name, r in (("small", small), ("large", large)):
        print(f"{r[3] / 1024:>12.0f} KiB {r[0] / 1024:>6.1f} MiB {r[1]:>16.2f} s {r[2]:>6.2f} s")
    print(f"peak above the small run: {above / 1024:.1f} MiB = {above / size_kib:.2f} x the file's size "
          f"(target: at most 3 x)")
    ok = above <= 3 * size_kib
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
