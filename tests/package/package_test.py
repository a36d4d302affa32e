"""The installed program: --help and --version, the Debian package's
contents, and the package installed with dpkg and run as an ordinary user.

  python3 package_test.py --flurn EXE --source DIR [--deb FILE] CASE
"""

import functools
import gzip
import os
import pwd
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import WHITE, Session, check, check_settings_after_exit, read_ini, wait_until  # noqa: E402
from menu_test import choose, open_menu  # noqa: E402
from settings_test import DOWN_TO_HEAVY, HEAVY_MIN_CELLS, LIGHT_MAX_CELLS, cells, quit_by_key, wait_snow  # noqa: E402

SKIP = 77
PACKAGE = "flurn"
# Left while our package is installed; the cleanup test (and the next run)
# removes a package that a killed run left behind, and only then.
MARKER = "/run/flurn-package-test.installed"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
EXPECTED_FILES = ([
    "usr/bin/flurn",
    "usr/share/applications/flurn.desktop",
    "usr/share/icons/hicolor/scalable/apps/flurn.svg",
    "usr/share/man/man6/flurn.6.gz",
    "usr/share/doc/flurn/README.md",
    "usr/share/doc/flurn/copyright",
    "usr/share/doc/flurn/changelog.gz",
] + [f"usr/share/icons/hicolor/{n}x{n}/apps/flurn.png" for n in ICON_SIZES])
FONTS = "fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic"


def project_version(src):
    for line in open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8"):
        if line.startswith("project(flurn VERSION "):
            return line.split()[2]
    raise AssertionError("no project version in CMakeLists.txt")


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=kw.pop("timeout", 120), **kw)


def as_user(user):
    pw = pwd.getpwnam(user)
    return {"user": pw.pw_uid, "group": pw.pw_gid, "extra_groups": []}


# ------------------------------------------------------------------ --help

def case_info_options(exe, src, _deb):
    """--help and --version answer without a display and touch no settings;
    anything else goes on to the display as before."""
    version = project_version(src)
    with Session(exe, src, display=False) as s:
        env = dict(s.env)
        env.pop("DISPLAY", None)
        before = sorted(os.listdir(s.tmp))
        for args, want in ((["--help"], "flurn.ini"), (["--version"], f"flurn {version}\n"),
                           (["--help", "/c"], "Usage: flurn"), (["--version", "extra"], f"flurn {version}\n")):
            r = run([s.exe, *args], env=env, cwd=s.tmp, timeout=10)
            out = r.stdout.decode()
            check(r.returncode == 0, f"{args}: exit status {r.returncode}; stderr {r.stderr!r}")
            check(r.stderr == b"", f"{args}: wrote to stderr: {r.stderr!r}")
            check(want in out if args[0] == "--help" else out == want, f"{args}: printed {out!r}")
            if args[0] == "--help":
                for word in ("right click", "any key", "XDG_CONFIG_HOME", "~/.config/flurn/flurn.ini"):
                    check(word in out, f"--help does not mention {word!r}: {out!r}")
        check(sorted(os.listdir(s.tmp)) == before, f"files appeared: {sorted(os.listdir(s.tmp))} (was {before})")
        check(not os.path.exists(env["XDG_CONFIG_HOME"]), "the per-user settings folder appeared")
        # Not the first argument, or not exactly the option: the usual start,
        # which needs a display.
        for args in (["/s", "--help"], ["--HELP"], ["--version=1"], ["-h"]):
            r = run([s.exe, *args], env=env, cwd=s.tmp, timeout=10)
            check(r.returncode == 1 and b"cannot open a display" in r.stderr and r.stdout == b"",
                  f"{args}: exit {r.returncode}, stdout {r.stdout!r}, stderr {r.stderr!r}")
        # An output that cannot be written gives a failing status.
        if os.path.exists("/dev/full"):
            with open("/dev/full", "wb") as full:
                r = subprocess.run([s.exe, "--help"], env=env, cwd=s.tmp, stdout=full, stderr=subprocess.PIPE,
                                   timeout=10)
            check(r.returncode == 1, f"--help into a full device: exit status {r.returncode}")


# ------------------------------------------------------------------ contents

def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    return struct.unpack(">II", data[16:24])


@functools.lru_cache(maxsize=None)
def provided(package):
    """What a package provides, each as "NAME" or "NAME (= VERSION)", as the
    installed one (or else the archive's) lists it."""
    r = run(["dpkg-query", "--show", "--showformat", "${Provides}", package])
    text = r.stdout.decode() if r.returncode == 0 else ""
    if not text.strip() and shutil.which("apt-cache"):
        r = run(["apt-cache", "show", "--no-all-versions", package])
        text = "".join(line[len("Provides:"):] for line in r.stdout.decode(errors="replace").splitlines()
                       if line.startswith("Provides:"))
    return tuple(p.strip() for p in text.split(",") if p.strip())


def provides(package):
    """The names that a package provides."""
    return {p.split()[0] for p in provided(package)}


def satisfies(package, name):
    """A dependency on package serves for name: the same package, or one that
    took its place and provides the old name (a library renamed by the
    archive, as libqt6core6 became libqt6core6t64)."""
    return package == name or name in provides(package)


def case_contents(_exe, src, deb):
    """The package's name, fields and files."""
    version = project_version(src)
    check(os.path.basename(deb) == f"flurn_{version}_amd64.deb", f"package file named {os.path.basename(deb)}")
    fields = {}
    for name in ("Package", "Version", "Architecture", "Depends", "Section", "Maintainer", "Description"):
        fields[name] = run(["dpkg-deb", "--field", deb, name]).stdout.decode().strip()
    print(f"Depends: {fields['Depends']}")
    print(f"size: {os.path.getsize(deb)} bytes")
    check(fields["Package"] == PACKAGE and fields["Version"] == version and fields["Architecture"] == "amd64",
          f"fields {fields}")
    depends = [d.strip() for d in fields["Depends"].split(",")]
    check(FONTS in depends, f"no Japanese font among {depends}")
    names = [d.split()[0] for d in depends]
    for lib in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libx11-6", "libxrandr2", "libxext6", "libc6",
                "qt6-qpa-plugins"):
        # The name itself first: asking apt what the others provide is slow.
        check(lib in names or any(satisfies(n, lib) for n in names),
              f"{lib} missing from Depends: {fields['Depends']}")
    # The Wayland present reaches Qt's platform classes, which may change
    # from one Qt release to the next: the package holds to the release it
    # was built against, by the versioned name its core library provides.
    core = "libqt6core6" if "libqt6core6" in names else next((n for n in names if satisfies(n, "libqt6core6")), "")
    abi = [e for e in provided(core) if e.split()[0].startswith("qt6-base") and e.split()[0].endswith("-abi")]
    check(any(e in depends for e in abi), f"Depends hold to no Qt release (of {abi}): {fields['Depends']}")
    with tempfile.TemporaryDirectory(prefix="flurn-deb-") as tmp:
        r = run(["dpkg-deb", "--extract", deb, tmp])
        check(r.returncode == 0, f"dpkg-deb --extract: {r.stderr!r}")
        for path in EXPECTED_FILES:
            check(os.path.isfile(os.path.join(tmp, path)), f"{path} is not in the package")
        for n in ICON_SIZES:
            data = open(os.path.join(tmp, f"usr/share/icons/hicolor/{n}x{n}/apps/flurn.png"), "rb").read()
            check(png_size(data) == (n, n), f"the {n}x{n} icon is {png_size(data)}")
        exe = os.path.join(tmp, "usr/bin/flurn")
        check(os.access(exe, os.X_OK), "usr/bin/flurn is not executable")
        r = run(["file", "-b", exe]) if shutil.which("file") else None
        if r is not None:
            check(b"not stripped" not in r.stdout, f"the program is not stripped: {r.stdout!r}")
        r = run([exe, "--version"], timeout=10)
        check(r.stdout.decode() == f"flurn {version}\n", f"the packaged program says {r.stdout!r}")
        man = gzip.open(os.path.join(tmp, "usr/share/man/man6/flurn.6.gz")).read().decode()
        for section in ("NAME", "SYNOPSIS", "MENU", "SETTINGS", "FILES", "EXIT STATUS"):
            check(f".SH {section}" in man, f"the manual page has no {section} section")
        check(f'"flurn {version}"' in man, "the manual page does not carry the version")
        copyright_text = open(os.path.join(tmp, "usr/share/doc/flurn/copyright"), encoding="utf-8").read()
        check("MIT License" in copyright_text and "the flurn authors" in copyright_text, "copyright is not the licence")


# ------------------------------------------------------------------ install

def dpkg(*args):
    """dpkg, waiting while another package manager holds the lock."""
    end = time.monotonic() + 600
    while True:
        r = run(["dpkg", *args], timeout=600)
        err = r.stderr.decode(errors="replace")
        if r.returncode == 0 or "lock" not in err or time.monotonic() > end:
            return r.returncode, r.stdout.decode(errors="replace") + err
        time.sleep(3)


def installed():
    r = run(["dpkg-query", "--show", "--showformat=${db:Status-Status}", PACKAGE])
    return r.returncode == 0 and r.stdout.decode() not in ("", "not-installed", "config-files")


def in_manual_index():
    r = run(["whatis", "--long", PACKAGE])
    return r.returncode == 0 and r.stdout.decode().startswith(PACKAGE + " ")


def remove_ours():
    """Purges the package that this test installed; True when none is left."""
    if os.path.exists(MARKER):
        rc, out = dpkg("--purge", PACKAGE)
        check(rc == 0, f"dpkg --purge failed ({rc}): {out}")
        # Removals leave their pages in man-db's index until its daily run
        # (the package trigger does not purge); tidy it as that run would.
        if in_manual_index():
            runner = ["runuser", "-u", "man", "--"] if shutil.which("runuser") else []
            run([*runner, "mandb", "--quiet"], timeout=300)
        os.remove(MARKER)
    return not installed() and not in_manual_index()


def case_cleanup(_exe, _src, _deb):
    """Removes a package a killed install test left behind (only then)."""
    if os.geteuid() != 0:
        print("not root: nothing can have been installed")
        return
    if not os.path.exists(MARKER):
        print("no package of this test is installed")
        return
    check(remove_ours(), "flurn is still installed (or in the manual's index)")


def ini_beside(folder):
    """The names of flurn.ini in folder, in any case."""
    return [n for n in os.listdir(folder) if n.lower() == "flurn.ini"]


def check_root_settings(s, exe, deb):
    """As root, whose /usr/bin is writable: the installed program keeps its
    settings per user all the same, while a copy of the package unpacked
    elsewhere and a copy of the build keep theirs beside themselves."""
    unpacked = os.path.join(s.tmp, "unpacked")
    r = run(["dpkg-deb", "--extract", deb, unpacked])
    check(r.returncode == 0, f"dpkg-deb --extract: {r.stderr!r}")
    build_copy = os.path.join(s.tmp, "build-copy")
    os.mkdir(build_copy)
    shutil.copy2(exe, build_copy)
    for what, program, per_user in (("the installed program", "/usr/bin/flurn", True),
                                    ("the unpacked package", os.path.join(unpacked, "usr/bin/flurn"), False),
                                    ("a copy of the build", os.path.join(build_copy, "flurn"), False)):
        config = os.path.join(s.tmp, "root-config-" + what.split()[-1])
        folder = os.path.dirname(program)
        check(os.access(folder, os.W_OK), f"{what}: root cannot write {folder}")
        f = s.start(env=dict(s.env, XDG_CONFIG_HOME=config), exe=program)
        wait_snow(s, f, WHITE)
        quit_by_key(s, f, f"{what}, run by root")
        beside, user_folder = ini_beside(folder), os.path.join(config, "flurn")
        if per_user:
            check(beside == [], f"{what} run by root wrote {beside} in {folder}")
            check_settings_after_exit(user_folder)
        else:
            check(beside == ["flurn.ini"], f"{what} run by root left {beside} in {folder}")
            check_settings_after_exit(folder)
            check(not os.path.exists(user_folder), f"{what} run by root made {user_folder}")


def case_install(exe, src, deb):
    """dpkg -i, /usr/bin/flurn as nobody with a home of its own: heavy snow
    chosen from the menu is remembered in ~/.config/flurn/flurn.ini at the
    next start; run by root, it still writes nothing beside itself; then the
    package goes again."""
    if os.geteuid() != 0:
        msg = "installing a package needs root (make test runs as root)"
        if os.environ.get("CI"):
            raise AssertionError(msg)
        print(f"SKIP install: {msg}")
        sys.exit(SKIP)
    remove_ours()  # a run killed before its cleanup
    check(not installed(), "flurn is installed on this machine already; the test leaves it alone")
    for path in EXPECTED_FILES:
        check(not os.path.lexists("/" + path), f"/{path} exists already; the test would overwrite it")
    check(ini_beside("/usr/bin") == [], "a flurn.ini in /usr/bin already; the test would remove it")
    user = "nobody"
    pwd.getpwnam(user)
    version = project_version(src)
    open(MARKER, "w").close()
    try:
        rc, out = dpkg("--install", deb)
        check(rc == 0, f"dpkg --install failed ({rc}): {out}")
        for path in EXPECTED_FILES:
            check(os.path.exists("/" + path), f"/{path} was not installed")
        listed = run(["dpkg", "-L", PACKAGE]).stdout.decode().split()
        check("/usr/bin/flurn" in listed, "dpkg does not list /usr/bin/flurn")

        with Session("/usr/bin/flurn", src) as s:
            env = s.env_for_user(user)
            env.pop("XDG_CONFIG_HOME")  # the default place, ~/.config
            home = env["HOME"]
            ini = os.path.join(home, ".config", "flurn", "flurn.ini")
            r = run(["/usr/bin/flurn", "--version"], env=env, cwd=home, timeout=10, **as_user(user))
            check(r.returncode == 0 and r.stdout.decode() == f"flurn {version}\n", f"--version: {r!r}")

            f = s.start(env=env, user=user, exe="/usr/bin/flurn")
            wait_snow(s, f, WHITE)
            light = cells(s, WHITE)
            check(max(light) <= LIGHT_MAX_CELLS, f"{light} flake cells at first start; light snow has 21")
            open_menu(s, 500, 300)
            choose(s, DOWN_TO_HEAVY)
            check(wait_until(lambda: min(cells(s, WHITE, 2)) >= HEAVY_MIN_CELLS, 5),
                  f"heavy snow chosen: {cells(s, WHITE)} flake cells")
            quit_by_key(s, f, "the installed program")
            check(os.path.isfile(ini), f"no {ini} after the exit; stderr: {f.stderr()!r}; "
                                       f"home holds {sorted(os.listdir(home))}")
            main = read_ini(ini).get("MAIN", {})
            check(main.get("FLURN") == "1", f"FLURN in {ini}: {main}")
            st = os.stat(ini)
            check(st.st_uid == pwd.getpwnam(user).pw_uid, "the settings file does not belong to the user")
            check(os.stat(os.path.dirname(ini)).st_mode & 0o777 == 0o700, "the settings folder is not private")
            check(not ini_beside("/usr/bin"), "a flurn.ini in /usr/bin")

            f = s.start(env=env, user=user, exe="/usr/bin/flurn")
            flakes = wait_snow(s, f, WHITE)
            check(len(flakes) >= HEAVY_MIN_CELLS, f"{len(flakes)} flake cells at the next start; heavy snow "
                                                  "was not remembered")
            quit_by_key(s, f, "the installed program's second start")
            check_root_settings(s, exe, deb)
    finally:
        for name in ini_beside("/usr/bin"):  # none was there before: one that a faulty run wrote
            os.remove(os.path.join("/usr/bin", name))
        left = remove_ours()
    check(left, "flurn is still installed (or in the manual's index) after dpkg --purge")
    for path in EXPECTED_FILES:
        check(not os.path.lexists("/" + path), f"/{path} is still there after the package went")


CASES = {"info_options": case_info_options, "contents": case_contents, "install": case_install,
         "cleanup": case_cleanup}


def main_(argv=None):
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--flurn", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--deb")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args(argv)
    started = time.monotonic()
    try:
        CASES[args.case](args.flurn, args.source, args.deb)
    except AssertionError as e:
        print(f"FAIL {args.case}: {e}")
        return 1
    print(f"PASS {args.case} ({time.monotonic() - started:.1f} s)")
    return 0


if __name__ == "__main__":
    sys.exit(main_())
