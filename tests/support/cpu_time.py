#!/usr/bin/env python3
"""Runs a program and fails when it fails or takes more CPU time than allowed.

    tests/support/cpu_time.py SECONDS PROGRAM [ARG...]

The CPU time (user and system, from wait4) of the whole process is what is
bounded, not the wall-clock time, so a loaded machine does not make the
check fail; the bound is for costs that grow faster than they should, far
above what the program takes.
"""

import os
import subprocess
import sys


def main():
    limit = float(sys.argv[1])
    proc = subprocess.Popen(sys.argv[2:])
    _, status, usage = os.wait4(proc.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    cpu = usage.ru_utime + usage.ru_stime
    print(f"{os.path.basename(sys.argv[2])}: exit status {code}, {cpu:.2f} s of CPU time (at most {limit:g} s)")
    return 0 if code == 0 and cpu <= limit else 1


if __name__ == "__main__":
    sys.exit(main())
