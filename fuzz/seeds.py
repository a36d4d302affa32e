#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs, small files that the project makes
itself, into one folder per target:

    fuzz/seeds.py OUT

profile: the files of tests/data/profile_cases.txt with a write to make;
bmp, qt_picture: the project's BMPs (assets/, tests/data/bmp/) and small
BMPs, PNGs and JPEGs made here (the JPEGs with ImageMagick's convert, where
it is installed), among them the 1-bit pictures and the JPEG that claims far
more pixels than its data holds of tests/e2e/picture_test.py; cursor: the
built-in pointer; the others: a few inputs of their fields.
"""

import os
import re
import shutil
import struct
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from harness import write_png, write_png_bands  # noqa: E402
from picture_test import GREY, RGB, claiming_jpeg, make_jpeg, write_bit_bmp, write_bmp8  # noqa: E402


def unescape(text):
    """The escapes of tests/data/profile_cases.txt."""
    names = {"r": b"\r", "n": b"\n", "t": b"\t", "s": b" ", "\\": b"\\"}
    return re.sub(rb"\\(x[0-9A-Fa-f]{2}|.)",
                  lambda m: bytes((int(m[1][1:], 16),)) if m[1][:1] == b"x" else names.get(m[1].decode(), m[1]),
                  text.encode())


def bmp24(w, h):
    stride = (w * 3 + 3) & ~3
    rows = b"".join(
        b"".join(bytes(((x * 40) & 0xFF, (y * 60) & 0xFF, 0x80)) for x in range(w)) + b"\0" * (stride - 3 * w)
        for y in range(h))
    return (struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 0, 0, 0, 0) + rows)


def rle8(w, h):
    """An 8-bit run-length BMP whose runs fill every pixel."""
    data = b"".join(bytes((w, y & 0xFF, 0, 0)) for y in range(h)) + b"\0\1"
    palette = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(256))
    offset = 54 + len(palette)
    return (struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, len(data), 0, 0, 256, 0) + palette + data)


def main():
    out = sys.argv[1]
    shutil.rmtree(out, ignore_errors=True)
    seeds = {}

    def add(target, name, data):
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        seeds[target] = seeds.get(target, 0) + 1

    # profile: section, key, value, another key, then the file
    files = [unescape(line[5:].rstrip("\n")) for line in open(os.path.join(root, "tests/data/profile_cases.txt"),
                                                              encoding="utf-8") if line.startswith("file ")]
    for i, text in enumerate(files):
        add("profile", f"case-{i}", b"MAIN\0FILE\0/home/me/a b.jpg\0FLURN\0" + text)
    add("profile", "quoted", b"MAIN\0DISP\0 \"x\" \0FILE\0[MAIN]\nFILE=\"'q'\"\n[main]\nDISP=1\n")

    # pictures
    work = os.path.join(out, "tmp")
    os.makedirs(work, exist_ok=True)
    pictures = []
    for folder in ("assets", "tests/data/bmp"):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith(".bmp"):
                pictures.append((name, open(os.path.join(root, folder, name), "rb").read()))
    pictures.append(("rgb24.bmp", bmp24(7, 5)))
    pictures.append(("rle8.bmp", rle8(9, 4)))
    p = os.path.join(work, "p")
    write_bmp8(p, 5, 3, lambda x, y: (x + y) % 4, [0x102030, 0x405060, 0x708090, 0xA0B0C0])
    pictures.append(("indexed8.bmp", open(p, "rb").read()))
    write_bit_bmp(p, 16, 4, (0x336699, 0xFFCC00))
    pictures.append(("bit1.bmp", open(p, "rb").read()))
    write_png(p, 4, 3, [0x112233 * (i % 5) for i in range(12)])
    pictures.append(("rgb8.png", open(p, "rb").read()))
    write_png_bands(p, 8, 4, 1, GREY, [b"\xA5", b"\x5A"])
    pictures.append(("grey1.png", open(p, "rb").read()))
    write_png_bands(p, 2, 2, 16, RGB, [bytes(range(12))])
    pictures.append(("rgb16.png", open(p, "rb").read()))
    if shutil.which("convert"):
        make_jpeg(p + ".jpg", "8x8", "plasma:", quality=50)
        pictures.append(("colour.jpg", open(p + ".jpg", "rb").read()))
        pictures.append(("claims.jpg", claiming_jpeg(p + ".jpg", 4108, 12041)))
    for name, data in pictures:
        add("qt_picture", name, data)
        if name.endswith(".bmp"):
            add("bmp", name, data)
    shutil.rmtree(work)

    add("cursor", "invisible.cur", open(os.path.join(root, "assets/invisible.cur"), "rb").read())
    add("return_mode", "zeros", bytes(200))
    add("return_mode", "record", b"FLRNMOD1" + bytes(range(256)))
    add("settings_place", "xdg", b"/home/me/.config\0/home/me\0/usr/bin/flurn.ini")
    add("settings_place", "home", b"\0/home/me/\0/opt/flurn/bin/flurn.ini")
    add("settings_place", "relative", b"conf\0home\0flurn.ini")
    add("start", "settings", b"\0[MAIN]\r\nFILE=\r\nDISP=1\r\nHAIKEI=2\r\nFLURN=1\r\nFUBUKI=1\r\n")
    add("start", "ends", b"/C\0")
    add("start", "words", b"-x /notes\0[MAIN]\nFLURN=0x2\n")
    add("xrandr", "pattern", bytes(range(256)))
    add("xrandr", "fives", b"\x05" * 128)
    print("seeds: " + ", ".join(f"{t} {n}" for t, n in sorted(seeds.items())))


if __name__ == "__main__":
    main()
