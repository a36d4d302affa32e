"""The Windows zip as someone who has only the zip sees it: Flurn.exe, a
README.txt for its users and the licence, both Windows text files (UTF-8
with a byte-order mark, CRLF line ends).

  python3 zip_test.py --zip FILE --source DIR
"""

import argparse
import os
import re
import sys
import zipfile

BOM = b"\xef\xbb\xbf"


class Failures:
    def __init__(self):
        self.found = []

    def check(self, cond, message):
        if not cond:
            self.found.append(message)


def menu_captions(src):
    """The popup menu's captions, as the program defines them."""
    text = open(os.path.join(src, "ui/menu.cpp"), encoding="utf-8").read()
    captions = re.findall(r'^MenuItem mnu\w+ = \{"mnu\w+", "([^"]*)"', text, re.M)
    return [c for c in captions if c not in ("-", "dumy")]


def settings_keys(src):
    """The keys of the settings table in the developers' README."""
    text = open(os.path.join(src, "README.md"), encoding="utf-8").read()
    return re.findall(r"^\| `([A-Z]+)` \|", text, re.M)


def windows_text(f, name, data):
    """The checks of any text file in the zip; returns its text."""
    f.check(data.startswith(BOM), f"{name} does not start with a UTF-8 byte-order mark: {data[:8]!r}")
    body = data[len(BOM):] if data.startswith(BOM) else data
    f.check(not body.startswith(BOM), f"{name} has two byte-order marks")
    lines = body.split(b"\r\n")
    f.check(lines[-1] == b"", f"{name} does not end with CRLF: ends {body[-20:]!r}")
    bare = [i + 1 for i, line in enumerate(lines) if b"\n" in line or b"\r" in line]
    f.check(not bare, f"{name}: a bare LF or CR in lines {bare[:10]}")
    try:
        return body.decode("utf-8")
    except UnicodeDecodeError as e:
        f.check(False, f"{name} is not UTF-8: {e}")
        return body.decode("utf-8", "replace")


def check_readme(f, text, src):
    f.check("Flurn.exe" in text, "README.txt never names Flurn.exe")
    f.check("@" not in text, "README.txt holds an unreplaced @VARIABLE@ or an address")
    for caption in menu_captions(src):
        lines = [line for line in text.splitlines() if caption in line]
        f.check(lines, f"README.txt does not show the menu caption {caption}")
        # Beside each Japanese caption, its meaning in plain words.
        if lines and not caption.isascii():
            f.check(any(re.search(r"[A-Za-z]{3}", line.split(caption, 1)[1]) for line in lines),
                    f"README.txt gives {caption} no meaning in words beside it")
    keys = settings_keys(src)
    f.check(len(keys) >= 5, f"only {keys} in README.md's settings table")
    for key in keys:
        f.check(re.search(rf"^\s*{key}\s", text, re.M), f"README.txt does not describe the key {key}")
    for word in ("flurn.ini", "VirtualStore", "640x480 16BitColor", "Windows 8", "Vista", "Wine", "MIT",
                 "LICENSE.txt"):
        f.check(word in text, f"README.txt never mentions {word}")
    # Nothing that only the source tree has: links, source paths, files of
    # the repository that the zip does not hold.
    f.check("](" not in text and "http" not in text, "README.txt holds a link")
    for name in sorted(os.listdir(src)):
        is_dir = os.path.isdir(os.path.join(src, name))
        if name.startswith(".") or name == "LICENSE":
            continue
        shown = rf"\b{re.escape(name)}/" if is_dir else rf"(?<![\w.-]){re.escape(name)}(?![\w-])"
        f.check(not re.search(shown, text), f"README.txt names {name}, which is only in the source tree")
    for pattern in (r"\w+\.(md|cpp|h|py|cmake)\b", r"apt-get"):
        m = re.search(pattern, text)
        f.check(not m, f"README.txt holds {m.group(0) if m else ''!r}, which is for developers")


def main_(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args(argv)
    f = Failures()
    with zipfile.ZipFile(args.zip) as z:
        members = {}
        for info in z.infolist():
            if not info.is_dir():
                # CPack puts everything in one folder named after the zip.
                members[info.filename.split("/", 1)[-1]] = z.read(info)
    f.check(sorted(members) == ["Flurn.exe", "LICENSE.txt", "README.txt"], f"the zip holds {sorted(members)}")
    if "README.txt" in members:
        check_readme(f, windows_text(f, "README.txt", members["README.txt"]), args.source)
    if "LICENSE.txt" in members:
        text = windows_text(f, "LICENSE.txt", members["LICENSE.txt"])
        licence = open(os.path.join(args.source, "LICENSE"), encoding="utf-8").read()
        f.check(text.replace("\r\n", "\n") == licence, "LICENSE.txt is not the licence")
    if "Flurn.exe" in members:
        f.check(members["Flurn.exe"][:2] == b"MZ", "Flurn.exe is not a Windows program")
    for message in f.found:
        print(f"FAIL: {message}")
    if not f.found:
        print(f"PASS: {args.zip}")
    return 1 if f.found else 0


if __name__ == "__main__":
    sys.exit(main_())
