"""The icon: the PNGs and the .ico are what scripts/gen-icon renders from
flurn.svg, at the sizes listed, and Flurn.exe carries the .ico as its icon.

  python3 icon_test.py --source DIR sources
  python3 icon_test.py --source DIR --exe Flurn.exe win32_resource
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 24, 32, 48, 64, 256)


class Failure(AssertionError):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    return struct.unpack(">II", data[16:24])


def ico_images(data):
    """[(width, height, bytes)] of an ICO file's images."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    check(reserved == 0 and kind == 1 and count > 0, f"not an icon file ({reserved}, {kind}, {count})")
    images = []
    for i in range(count):
        w, h, _colours, _r, _planes, _bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        check(offset + size <= len(data), f"image {i} runs past the end of the file")
        images.append((w or 256, h or 256, data[offset:offset + size]))
    return images


def case_sources(src, _exe):
    icon = os.path.join(src, "assets", "icon")
    for n in PNG_SIZES:
        data = open(os.path.join(icon, f"flurn-{n}.png"), "rb").read()
        check(png_size(data) == (n, n), f"flurn-{n}.png is {png_size(data)}")
    images = ico_images(open(os.path.join(icon, "flurn.ico"), "rb").read())
    check([w for w, _, _ in images] == list(ICO_SIZES), f"flurn.ico holds {[(w, h) for w, h, _ in images]}")
    check(png_size(images[-1][2]) == (256, 256), "the 256 image of flurn.ico is not a PNG")
    with tempfile.TemporaryDirectory(prefix="flurn-icon-") as tmp:
        r = subprocess.run([os.path.join(src, "scripts", "gen-icon"), tmp], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=120)
        check(r.returncode == 0, f"scripts/gen-icon failed: {r.stdout.decode(errors='replace')}")
        made = sorted(os.listdir(tmp))
        kept = sorted(n for n in os.listdir(icon) if n != "flurn.svg")
        check(made == kept, f"gen-icon makes {made}; assets/icon holds {kept}")
        stale = [n for n in made if open(os.path.join(tmp, n), "rb").read() != open(os.path.join(icon, n), "rb").read()]
        check(not stale, f"{stale} differ from what scripts/gen-icon renders from flurn.svg; run it again")


def case_win32_resource(src, exe):
    want = ico_images(open(os.path.join(src, "assets", "icon", "flurn.ico"), "rb").read())
    listing = subprocess.run(["wrestool", "--list", exe], stdout=subprocess.PIPE, check=True,
                             timeout=60).stdout.decode()
    groups = [line for line in listing.splitlines() if "--type=14 " in line]
    check(groups and "--name=1 " in groups[0], f"the first icon group of {exe} is not number 1: {groups}")
    data = subprocess.run(["wrestool", "--extract", "--type=14", "--name=1", exe], stdout=subprocess.PIPE,
                          check=True, timeout=60).stdout
    got = ico_images(data)
    check([(w, h) for w, h, _ in got] == [(w, h) for w, h, _ in want],
          f"the exe's icon holds {[(w, h) for w, h, _ in got]}")
    check(all(a[2] == b[2] for a, b in zip(got, want)), "the exe's icon images differ from assets/icon/flurn.ico")


CASES = {"sources": case_sources, "win32_resource": case_win32_resource}

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--exe")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    try:
        CASES[args.case](args.source, args.exe)
    except AssertionError as e:
        print(f"FAIL {args.case}: {e}")
        sys.exit(1)
    print(f"PASS {args.case}")
