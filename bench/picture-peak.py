#!/usr/bin/env python3
"""Peak memory of the real program loading large pictures from small files.

Makes nine pictures: three PNGs of a few hundred KiB to 2 MiB that decode to
large images (11580 x 11580 with 16-bit grey samples, 8000 x 8000 with
16-bit RGB samples, 11580 x 11580 with 8-bit RGB samples), a 10000 x 10000
24-bit BMP and a 10000 x 10000 JPEG (all over the limit of 2^26 pixels),
and three within it: an 8192 x 8192 PNG, a 4096 x 4096 PNG with 16-bit RGB
samples and an 8192 x 8192 24-bit BMP (192 MiB); and a JPEG of a few
hundred bytes that claims 4108 x 12041 grey pixels, which the decoder
complains about (Qt's readers cannot be stopped there, so it costs its
decode into the picture's memory, and no more). For each flurn binary given, runs it
under a private Xvfb (the end-to-end harness) once without a picture and
once with FILE= each picture: waits until the window shows, quits on a key
and takes the peak RSS and the CPU time from wait4 and whether FILE was written
back (the picture was shown) or empty (refused). Prints one table.

    bench/picture-peak.py [--flurn EXE]... [--only NAME]...

EXE defaults to build/linux/flurn; give --flurn twice to compare two builds.
Needs Xvfb, xdotool, xwd and ImageMagick's convert (for the JPEG).
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from harness import Session, check, read_ini  # noqa: E402
from picture_test import GREY, RGB, claiming_jpeg, write_band_png  # noqa: E402


def write_large_bmp(path, w, h):
    """A 24-bit BMP of horizontal bands, written a row at a time."""
    stride = (w * 3 + 3) & ~3
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", 54 + stride * h, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 0, 0, 0, 0))
        rows = [bytes((k & 0xFF, 0x40, 0x80)) * w + b"\0" * (stride - 3 * w) for k in range(0, 256, 16)]
        for y in range(h):
            f.write(rows[y // 64 % len(rows)])


def write_large_jpeg(path, w, h):
    convert = shutil.which("convert")
    check(convert, "ImageMagick's convert is needed for the JPEG")
    subprocess.run([convert, "-size", f"{w}x{h}", "gradient:red-blue", "-quality", "90", path], check=True,
                   timeout=600, env=dict(os.environ, MAGICK_MEMORY_LIMIT="2GiB"))


def png(w, h, depth, kind, rows):
    return lambda path: write_band_png(path, w, h, depth, kind, rows)


PICTURES = [
    ("png-grey16-11580", "11580 x 11580 PNG, 16-bit grey", png(11580, 11580, 16, GREY, 60), "png"),
    ("png-rgb16-8000", "8000 x 8000 PNG, 16-bit RGB", png(8000, 8000, 16, RGB, 64), "png"),
    ("png-rgb8-11580", "11580 x 11580 PNG, 8-bit RGB", png(11580, 11580, 8, RGB, 60), "png"),
    ("bmp24-10000", "10000 x 10000 BMP, 24-bit", lambda p: write_large_bmp(p, 10000, 10000), "bmp"),
    ("jpeg-10000", "10000 x 10000 JPEG", lambda p: write_large_jpeg(p, 10000, 10000), "jpg"),
    # Within the limit: the largest picture, and 16-bit samples that a
    # reader decodes into an image of its own beside the picture.
    ("png-rgb8-8192", "8192 x 8192 PNG, 8-bit RGB", png(8192, 8192, 8, RGB, 64), "png"),
    ("png-rgb16-4096", "4096 x 4096 PNG, 16-bit RGB", png(4096, 4096, 16, RGB, 64), "png"),
    # A large file within the limit, read whole before it is decoded.
    ("bmp24-8192", "8192 x 8192 BMP, 24-bit", lambda p: write_large_bmp(p, 8192, 8192), "bmp"),
    # A decode that the decoder complains about: refused.
    ("jpeg-claims", "JPEG that claims 4108 x 12041 grey pixels", lambda p: claiming_jpeg(p, 4108, 12041), "jpg"),
]


def run(exe, picture):
    """One start and quit with FILE=picture (None: no picture); returns
    (peak RSS in KiB, CPU seconds, the FILE written back)."""
    with Session(exe, root) as s:
        with open(s.ini_path(), "wb") as ini:
            ini.write(b"[MAIN]\r\nFILE=" + (picture or "").encode() + b"\r\n")
        f = s.start_shown(field=None)
        s.key("a")
        _, status, usage = os.wait4(f.pid, 0)
        f.proc.returncode = os.waitstatus_to_exitcode(status)
        check(f.proc.returncode == 0, f"exit status {f.proc.returncode}; stderr: {f.stderr()!r}")
        return usage.ru_maxrss, usage.ru_utime + usage.ru_stime, read_ini(s.ini_path()).get("MAIN", {}).get("FILE", "")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--flurn", action="append")
    parser.add_argument("--only", action="append", help="a picture's name (repeatable)")
    args = parser.parse_args()
    exes = args.flurn or [os.path.join(root, "build", "linux", "flurn")]
    chosen = [p for p in PICTURES if not args.only or p[0] in args.only]
    work = tempfile.mkdtemp(prefix="flurn-picture-peak-")
    try:
        files = []
        for name, what, make, ext in chosen:
            path = os.path.join(work, f"{name}.{ext}")
            make(path)
            files.append((what, path))
        rows = [("no picture", None, None)] + [(what, path, os.path.getsize(path)) for what, path in files]
        results = {exe: [run(exe, path) for _, path, _ in rows] for exe in exes}
    except AssertionError as e:
        print(f"picture-peak: {e}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("| picture | file | " + " | ".join(f"peak RSS, CPU, {e}" for e in exes) + " |")
    print("|---|---:|" + "---:|" * len(exes))
    for i, (what, path, size) in enumerate(rows):
        cells = []
        for exe in exes:
            peak, cpu, saved = results[exe][i]
            state = "" if path is None else (" shown" if saved == path else " refused")
            cells.append(f"{peak / 1024:.0f} MiB, {cpu:.2f} s{state}")
        size_text = ("" if size is None else f"{size / 2**20:.1f} MiB" if size >= 2**20
                     else f"{size // 1024} KiB" if size >= 1024 else f"{size} bytes")
        print(f"| {what} | {size_text} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
