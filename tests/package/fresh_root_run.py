"""The installed program of another root, as the first ordinary user of that
root, on an Xvfb of this one: snow on a screenshot, a key quits with status
0, and ~/.config/flurn/flurn.ini is written. scripts/fresh-check runs it in
its build root, with the install root bound in.

  python3 fresh_root_run.py --flurn ROOT/usr/bin/flurn --source DIR as_user
"""

import os
import stat
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import WHITE, Session, check, main, read_ini  # noqa: E402
from settings_test import quit_by_key, wait_snow  # noqa: E402


INSTALLED = "/usr/bin/flurn"


def first_user(root):
    """uid, gid and home of the first ordinary account in root's own
    /etc/passwd."""
    for line in open(os.path.join(root, "etc/passwd"), encoding="utf-8"):
        fields = line.rstrip("\n").split(":")
        if 1000 <= int(fields[2]) < 65534:
            return int(fields[2]), int(fields[3]), fields[5]
    raise AssertionError(f"no ordinary user in {root}/etc/passwd")


def launcher(folder, root, uid, gid, home):
    """A program that starts the root's installed flurn as that user, with only
    the display passed on from here, as a login with no locale would."""
    path = os.path.join(folder, "flurn-in-root")
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n"
                f"exec chroot {root} setpriv --reuid={uid} --regid={gid} --init-groups "
                f"env -i HOME={home} PATH=/usr/bin:/bin DISPLAY=\"$DISPLAY\" XDG_RUNTIME_DIR=/run/user/{uid} "
                f"{INSTALLED} \"$@\"\n")
    os.chmod(path, 0o755)
    return path


def case_as_user(exe, source):
    check(exe.endswith(INSTALLED), f"{exe} is not a root's {INSTALLED}")
    root = exe[:-len(INSTALLED)] or "/"
    uid, gid, home = first_user(root)
    runtime = os.path.join(root, f"run/user/{uid}")
    os.makedirs(runtime, exist_ok=True)
    os.chown(runtime, uid, gid)
    os.chmod(runtime, 0o700)
    ini = os.path.join(root, home.lstrip("/"), ".config/flurn/flurn.ini")
    check(not os.path.lexists(ini), f"{ini} exists before the first start")
    with tempfile.TemporaryDirectory(prefix="flurn-fresh-") as tmp:
        with Session(launcher(tmp, root, uid, gid, home), source) as s:
            f = s.start()
            flakes = wait_snow(s, f, WHITE)
            print(f"{len(flakes)} whole flake cells on the screenshot")
            quit_by_key(s, f, "the installed program")
            check(os.path.isfile(ini), f"no {ini} after the exit; stderr: {f.stderr()!r}")
            st = os.stat(ini)
            check(st.st_uid == uid and stat.S_IMODE(os.stat(os.path.dirname(ini)).st_mode) == 0o700,
                  f"{ini} is not the user's own in a private folder")
            keys = read_ini(ini).get("MAIN", {})
            check(keys.get("FLURN") == "3" and keys.get("FUBUKI") == "0", f"[MAIN] in {ini}: {keys}")
            print(f"{ini}: {keys}")


if __name__ == "__main__":
    sys.exit(main({"as_user": case_as_user}))
