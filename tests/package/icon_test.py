"""The icon: the PNGs and the .ico are what scripts/gen-icon renders from
flurn.svg, at the sizes listed, and Flurn.exe carries the .ico as its icon.

  python3 icon_test.py --source DIR sources
  python3 icon_test.py --source DIR changed_svg
  python3 icon_test.py --source DIR --exe Flurn.exe win32_resource

The rendered pixels are compared, not the files' bytes: another version of
the rasteriser rounds the odd edge pixel one level (of 255) otherwise, which
is no change of the icon; a change of the SVG moves pixels further.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICO_SIZES = (16, 24, 32, 48, 64, 256)
# How far a channel of a pixel may be from the kept icon's: librsvg 2.60
# renders 4 to 6 pixels of the 22 and 24 px icons one level from 2.54's.
TOLERANCE = 2
# Small changes of flurn.svg that the comparison must not take for a
# rasteriser's rounding: (what, text in the SVG, replacement).
SVG_CHANGES = (
    ("an arm's tip one unit shorter", '<path d="M0 -14 V-98"/>', '<path d="M0 -14 V-97"/>'),
    ("the flakes a shade greyer", 'stroke="#ffffff" stroke-width="14"', 'stroke="#f4f4f4" stroke-width="14"'),
    ("the sky's centre 4 units lower", 'cx="128" cy="96"', 'cx="128" cy="100"'),
)


class Failure(AssertionError):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def png_size(data):
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    return struct.unpack(">II", data[16:24])


def png_pixels(data):
    """(width, height, bytes) of a non-interlaced 8-bit PNG, as RGBA."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    pos, idat, head = 8, [], None
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + length
    w, h, depth, colour, _, _, interlace = head
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    check(depth == 8 and channels and interlace == 0, f"a PNG of depth {depth}, colour type {colour}")
    raw = zlib.decompress(b"".join(idat))
    stride = w * channels
    out, prev = bytearray(), bytearray(stride)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        for x in range(w):
            px = line[x * channels:(x + 1) * channels]
            out += {1: px * 3 + b"\xff", 2: px[:1] * 3 + px[1:], 3: px + b"\xff", 4: px}[channels]
    return w, h, bytes(out)


def pixel_difference(a, b):
    """None when two PNGs show the same icon within TOLERANCE, else what differs."""
    (wa, ha, pa), (wb, hb, pb) = png_pixels(a), png_pixels(b)
    if (wa, ha) != (wb, hb):
        return f"{wa}x{ha} against {wb}x{hb}"
    far = [i // 4 for i in range(len(pa)) if abs(pa[i] - pb[i]) > TOLERANCE]
    if not far:
        return None
    worst = max(abs(pa[i] - pb[i]) for i in range(len(pa)))
    return f"{len(set(far))} pixels more than {TOLERANCE} levels apart (up to {worst}), the first at " \
           f"({far[0] % wa}, {far[0] // wa})"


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
        stale = differences(tmp, icon)
        check(not stale, f"{stale} differ from what scripts/gen-icon renders from flurn.svg; run it again")


def icon_images(path):
    """{name: PNG bytes} of the images that a rendered file holds: a PNG
    itself, or each image of an .ico as icotool extracts it."""
    if path.endswith(".png"):
        return {"": open(path, "rb").read()}
    with tempfile.TemporaryDirectory(prefix="flurn-ico-") as tmp:
        subprocess.run(["icotool", "--extract", "--output", tmp, path], check=True, timeout=60)
        return {n.split("_", 1)[1]: open(os.path.join(tmp, n), "rb").read() for n in sorted(os.listdir(tmp))}


def differences(made_dir, kept_dir):
    """[file (image): what differs] between the rendered files of two folders."""
    found = []
    for n in sorted(os.listdir(made_dir)):
        made, kept = icon_images(os.path.join(made_dir, n)), icon_images(os.path.join(kept_dir, n))
        if sorted(made) != sorted(kept):
            found.append(f"{n}: images {sorted(made)} against {sorted(kept)}")
            continue
        for image in made:
            what = pixel_difference(made[image], kept[image])
            if what:
                found.append(f"{n}{' ' + image if image else ''}: {what}")
    return found


def case_changed_svg(src, _exe):
    """Each small change of flurn.svg renders icons that the comparison of
    case_sources tells from the kept ones."""
    icon = os.path.join(src, "assets", "icon")
    svg = open(os.path.join(icon, "flurn.svg"), encoding="utf-8").read()
    for what, old, new in SVG_CHANGES:
        check(svg.count(old) == 1, f"{what}: {old!r} is not once in flurn.svg")
        with tempfile.TemporaryDirectory(prefix="flurn-icon-") as tmp:
            os.makedirs(os.path.join(tmp, "scripts"))
            os.makedirs(os.path.join(tmp, "assets", "icon"))
            shutil.copy(os.path.join(src, "scripts", "gen-icon"), os.path.join(tmp, "scripts"))
            with open(os.path.join(tmp, "assets", "icon", "flurn.svg"), "w", encoding="utf-8") as f:
                f.write(svg.replace(old, new))
            out = os.path.join(tmp, "out")
            r = subprocess.run([os.path.join(tmp, "scripts", "gen-icon"), out], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=120)
            check(r.returncode == 0, f"scripts/gen-icon failed: {r.stdout.decode(errors='replace')}")
            found = differences(out, icon)
            print(f"{what}: {found[0] if found else 'not told apart'}")
            check(found, f"{what}: the icons rendered from the changed SVG pass for the kept ones")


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


CASES = {"sources": case_sources, "changed_svg": case_changed_svg, "win32_resource": case_win32_resource}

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
