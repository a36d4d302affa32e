"""End-to-end: pictures loaded at start from the FILE setting.

Each picture is named in the settings file before the start; the program
loads it, centres it on the white field, and writes FILE back at exit (empty
when the file gave no picture).
"""

import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (SCREEN_H, SCREEN_W, WHITE, Session, check, check_settings_after_exit, check_snow,  # noqa: E402
                     foreign_pixels, write_bmp24, write_png, write_png_bands)


def write_settings(s, picture):
    with open(s.ini_path(), "wb") as f:
        f.write(b"[MAIN]\r\nFILE=" + picture.encode() + b"\r\n")


def corner(w, h):
    # round() in Python rounds halves to even, as the program does.
    return round(SCREEN_W / 2 - w / 2), round(SCREEN_H / 2 - h / 2)


def run_with(s, picture):
    """Starts with FILE=picture; returns (process, screenshot)."""
    write_settings(s, picture)
    f = s.start_shown(field=None)
    return f, s.shot()


def quit_and_read_file_setting(s, f):
    s.key("a")
    check(f.wait_exit(2) == 0, "no clean exit")
    return check_settings_after_exit(s.tmp)["FILE"]


def check_shown(s, shot, w, h, expected, tolerance=0):
    """The picture, w x h, sits centred; expected(x, y) gives its colours."""
    x0, y0 = corner(w, h)
    exact = 0
    for y in range(h):
        for x in range(w):
            c, e = shot.at(x0 + x, y0 + y), expected(x, y)
            if all(abs((c >> k & 0xFF) - (e >> k & 0xFF)) <= tolerance for k in (0, 8, 16)):
                exact += 1
            else:
                check(c in s.sprites.colours, f"picture pixel ({x}, {y}) shows {c:06x}, not {e:06x}")
    check(exact >= 0.85 * w * h, f"only {exact} of {w * h} picture pixels show")
    bad = foreign_pixels(shot, s.sprites, WHITE, skip=(x0, y0, x0 + w, y0 + h))
    check(not bad, f"{len(bad)} pixels around the {w}x{h} picture are neither white nor flakes: {bad[:3]}")


def write_bmp8(path, w, h, index_at, palette):
    """An 8-bit paletted BMP, bottom-up."""
    stride = (w + 3) & ~3
    body = b"".join(bytes(index_at(x, y) for x in range(w)) + b"\0" * (stride - w) for y in range(h - 1, -1, -1))
    table = b"".join(bytes((c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF, 0)) for c in palette)
    offset = 54 + len(table)
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(body), 0, 0, len(palette), 0))
        f.write(table + body)


def with_exif_orientation(jpeg, orientation):
    """The JPEG with an Exif segment asking viewers to rotate it."""
    tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) + struct.pack("<HHII", 0x0112, 3, 1, orientation)
    tiff += struct.pack("<I", 0)
    payload = b"Exif\0\0" + tiff
    app1 = b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload
    app0_end = 4 + struct.unpack(">H", jpeg[4:6])[0] if jpeg[2:4] == b"\xff\xe0" else 2
    return jpeg[:app0_end] + app1 + jpeg[app0_end:]


def make_jpeg(path, size, colour_spec, quality=100):
    convert = shutil.which("convert")
    check(convert, "ImageMagick's convert is needed to make the JPEG samples")
    subprocess.run([convert, "-size", size, colour_spec, "-quality", str(quality), path], check=True, timeout=60)


def claiming_jpeg(path, w, h):
    """A grey JPEG of a few hundred bytes whose frame header claims w x h
    pixels: its data ends long before, which the decoder complains about."""
    make_jpeg(path, "16x16", "xc:gray50", quality=50)
    data = bytearray(open(path, "rb").read())
    sof = data.find(b"\xff\xc0")
    check(sof > 0, "no baseline frame header in the JPEG sample")
    data[sof + 5:sof + 9] = struct.pack(">HH", h, w)
    open(path, "wb").write(data)
    return bytes(data)


def case_formats(exe, src):
    """BMP (24 and 8 bits), PNG (8 and 16 bits) and JPEG show as decoded: no
    scaling, no EXIF turn."""
    with Session(exe, src) as s:
        def grid(x, y):
            return (x * 5 & 0xFF) << 16 | (y * 3 & 0x7F) << 8 | (x ^ y) & 0xFF

        palette = [(i * 37 & 0xFF) << 16 | (i & 0x7F) << 8 | (255 - i) for i in range(256)]

        def index(x, y):
            return (x * 7 + y * 13) & 0xFF

        bmp24 = os.path.join(s.tmp, "grid24.bmp")
        write_bmp24(bmp24, 123, 77, grid)
        bmp8 = os.path.join(s.tmp, "grid8.bmp")
        write_bmp8(bmp8, 90, 61, index, palette)
        png = os.path.join(s.tmp, "grid.png")
        write_png(png, 70, 45, [grid(x, y) for y in range(45) for x in range(70)])
        # A gAMA chunk (1.0) that a colour-managing loader would act on.
        data = open(png, "rb").read()
        gama = struct.pack(">I", 4) + b"gAMA" + struct.pack(">I", 100000)
        gama += struct.pack(">I", __import__("zlib").crc32(b"gAMA" + struct.pack(">I", 100000)) & 0xFFFFFFFF)
        open(png, "wb").write(data[:33] + gama + data[33:])
        flat = os.path.join(s.tmp, "flat.jpg")
        make_jpeg(flat, "64x48", "xc:rgb(200,40,90)")
        turned = os.path.join(s.tmp, "turned.jpg")
        open(turned, "wb").write(with_exif_orientation(open(flat, "rb").read(), 6))

        # 16-bit samples, which the readers decode into images of their own
        # that go into the picture row by row.
        rgb16 = os.path.join(s.tmp, "rgb16.png")
        write_band_png(rgb16, 60, 40, 16, RGB, 40)
        grey16 = os.path.join(s.tmp, "grey16.png")  # an odd width: padded rows
        write_band_png(grey16, 51, 30, 16, GREY, 30)

        def grey_at(x, y):
            return ((7 * x + 5 * y) & 0xFF) * 0x010101

        table = [
            ("24-bit BMP", bmp24, 123, 77, grid, 0),
            ("16-bit RGB PNG", rgb16, 60, 40, lambda x, y: band_colour(x, y, 40), 0),
            ("16-bit grey PNG", grey16, 51, 30, grey_at, 0),
            ("8-bit BMP", bmp8, 90, 61, lambda x, y: palette[index(x, y)], 0),
            ("PNG with gAMA", png, 70, 45, grid, 0),
            ("JPEG", flat, 64, 48, lambda x, y: 0xC8285A, 3),
            ("JPEG with EXIF orientation 6", turned, 64, 48, lambda x, y: 0xC8285A, 3),
        ]
        for what, path, w, h, expected, tolerance in table:
            f, shot = run_with(s, path)
            try:
                check_shown(s, shot, w, h, expected, tolerance)
            except AssertionError as e:
                raise AssertionError(f"{what}: {e}") from None
            check(f.stderr() == "", f"{what}: stderr {f.stderr()!r}")
            saved = quit_and_read_file_setting(s, f)
            check(saved == path, f"{what}: FILE saved as {saved!r}")


def case_broken(exe, src):
    """Files that give no picture leave the white field, quietly."""
    with Session(exe, src) as s:
        good = os.path.join(s.tmp, "good.bmp")
        write_bmp24(good, 200, 150, lambda x, y: (x & 0xFF) << 16 | (y & 0x7F) << 8 | 0x40)
        good_bytes = open(good, "rb").read()
        noisy = os.path.join(s.tmp, "noisy.jpg")
        make_jpeg(noisy, "320x240", "plasma:", quality=90)
        jpeg_bytes = open(noisy, "rb").read()
        claiming = claiming_jpeg(os.path.join(s.tmp, "claiming.jpg"), 4108, 12041)

        samples = [
            ("a missing file", None, os.path.join(s.tmp, "missing.bmp")),
            ("an empty file", b"", "empty.bmp"),
            ("a truncated BMP", good_bytes[:len(good_bytes) // 2], "short.bmp"),
            ("a BMP cut inside its header", good_bytes[:40], "header.bmp"),
            ("a corrupt BMP", good_bytes[:54] + bytes(range(256)) * 8, "corrupt.bmp"),
            ("a truncated JPEG", jpeg_bytes[:len(jpeg_bytes) * 3 // 5], "short.jpg"),
            ("a corrupt JPEG", jpeg_bytes[:200] + b"\x13\x37" * 3000, "corrupt.jpg"),
            ("a small JPEG that claims 4108 x 12041 pixels", claiming, "claiming.jpg"),
            ("a text file", b"these are not the pixels you are looking for\n" * 20, "text.jpg"),
        ]
        for what, content, name in samples:
            path = name if content is None else os.path.join(s.tmp, name)
            if content is not None:
                open(path, "wb").write(content)
            f, shot = run_with(s, path)
            try:
                check_snow(shot, s.sprites, WHITE)
            except AssertionError as e:
                raise AssertionError(f"{what}: {e}") from None
            check(f.stderr() == "", f"{what}: stderr {f.stderr()!r}")
            saved = quit_and_read_file_setting(s, f)
            check(saved == "", f"{what}: FILE saved as {saved!r}")


def peak_memory_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM")


def case_large(exe, src):
    """An 8000x6000 picture loads with no more than one copy beside the result."""
    with Session(exe, src) as s:
        f = s.start_shown()
        base = peak_memory_kib(f.pid)
        s.key("a")
        check(f.wait_exit(2) == 0, "no clean exit")

        w, h = 8000, 6000
        big = os.path.join(s.tmp, "big.bmp")
        stride = w * 3
        with open(big, "wb") as out:
            out.write(struct.pack("<2sIHHI", b"BM", 54 + stride * h, 0, 0, 54))
            out.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 0, 0, 0, 0))
            # Rows bottom-up; the colour tells the row band and column band.
            for y in range(h - 1, -1, -1):
                band = bytes(((y // 100) & 0x7F, 0x20, 0x00))  # blue, green, red
                row = bytearray(band * w)
                row[2::3] = bytes((x // 100) & 0xFF for x in range(w))
                out.write(row)
        f, shot = run_with(s, big)
        peak = peak_memory_kib(f.pid)
        picture_kib = w * h * 4 // 1024
        # The result (in imgBg) and one decoded image at most, beside what a run
        # without a picture takes.
        check(peak <= base + 2.3 * picture_kib, f"peak {peak} KiB for a {picture_kib} KiB picture (base {base} KiB)")
        x0, y0 = corner(w, h)  # negative: the middle of the picture shows
        for sx, sy in ((0, 0), (SCREEN_W - 1, SCREEN_H - 1), (SCREEN_W // 2, SCREEN_H // 2)):
            px, py = sx - x0, sy - y0
            expected = ((px // 100) & 0xFF) << 16 | 0x20 << 8 | ((py // 100) & 0x7F)
            c = shot.at(sx, sy)
            check(c == expected or c in s.sprites.colours, f"screen ({sx}, {sy}) shows {c:06x}, not {expected:06x}")
        check(f.stderr() == "", f"stderr {f.stderr()!r}")
        saved = quit_and_read_file_setting(s, f)
        check(saved == big, f"FILE saved as {saved!r}")


# PNG colour types
GREY, RGB = 0, 2


def band_of(width, channels, depth, rows):
    """Rows of samples for write_png_bands whose colours tell the column and
    the row within the band apart: sample k of row r is 7k + 5r (mod 256),
    each sample of a 16-bit picture that byte twice."""
    base = bytes((7 * k) & 0xFF for k in range(width * channels))
    band = []
    for r in range(rows):
        row = bytes((b + 5 * r) & 0xFF for b in base)
        band.append(bytes(b for b in row for _ in range(2)) if depth == 16 else row)
    return band


def write_band_png(path, width, height, depth, kind, rows):
    """A PNG of colour type kind whose band_of rows repeat down the picture."""
    write_png_bands(path, width, height, depth, kind, band_of(width, 3 if kind == RGB else 1, depth, rows))


def band_colour(x, y, rows):
    """The colour of pixel (x, y) of an 8-bit RGB picture of band_of."""
    r = y % rows
    return sum(((7 * (3 * x + c) + 5 * r) & 0xFF) << (16 - 8 * c) for c in range(3))


def bit_at(x, y, rows):
    """Pixel (x, y) of the 1-bit pictures of write_bit_png and write_bit_bmp."""
    return ((7 * x + 5 * (y % rows)) >> 3) & 1


def bit_rows(width, rows):
    """The rows of bit_at, top first, 8 pixels a byte, the first in the highest bit."""
    band = []
    for r in range(rows):
        row = bytearray(width // 8)
        for x in range(width):
            row[x >> 3] |= bit_at(x, r, rows) << (7 - (x & 7))
        band.append(bytes(row))
    return band


def write_bit_png(path, side, rows):
    """A side x side 1-bit grey PNG: 0 black, 1 white."""
    write_png_bands(path, side, side, 1, GREY, bit_rows(side, rows))


def write_bit_bmp(path, side, rows, palette):
    """A side x side 1-bit BMP, bottom-up, of the two 0xRRGGBB colours of palette."""
    stride = (side // 8 + 3) & ~3
    band = [row + b"\0" * (stride - len(row)) for row in bit_rows(side, rows)]
    with open(path, "wb") as out:
        out.write(struct.pack("<2sIHHI", b"BM", 62 + stride * side, 0, 0, 62))
        out.write(struct.pack("<IiiHHIIiiII", 40, side, side, 1, 1, 0, stride * side, 0, 0, 2, 0))
        for c in palette:
            out.write(bytes((c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0)))
        for y in range(side - 1, -1, -1):
            out.write(band[y % rows])


# Small files of large pictures: (what, width, height, bits a sample, colour type, band rows).
OVER_THE_LIMIT = [
    ("11580 x 11580, 16-bit grey", 11580, 11580, 16, GREY, 60),
    ("8000 x 8000, 16-bit RGB", 8000, 8000, 16, RGB, 64),
    ("11580 x 11580, 8-bit RGB", 11580, 11580, 8, RGB, 60),
]
PEAK_MIB = 150


def case_limit(exe, src):
    """Pictures beyond 2^26 pixels, or that a reader would decode into more
    than 256 MiB beside the picture, are refused before their pixels are
    decoded, with a small peak of memory; an 8192 x 8192 picture still loads."""
    with Session(exe, src) as s:
        failures = []
        for what, w, h, depth, kind, rows in OVER_THE_LIMIT:
            path = os.path.join(s.tmp, f"{w}x{h}-{depth}-{kind}.png")
            write_band_png(path, w, h, depth, kind, rows)
            started = time.monotonic()
            f, shot = run_with(s, path)
            took = time.monotonic() - started
            peak = peak_memory_kib(f.pid)
            saved = quit_and_read_file_setting(s, f)
            print(f"{what} ({os.path.getsize(path) // 1024} KiB): shown after {took:.1f} s, "
                  f"peak {peak // 1024} MiB, FILE saved as {saved!r}")
            if foreign_pixels(shot, s.sprites, WHITE) or saved:
                failures.append(f"{what}: shown as a picture")
            if peak > PEAK_MIB << 10:
                failures.append(f"{what}: peak {peak // 1024} MiB")
            os.remove(path)
        check(not failures, "; ".join(failures))

        # At the limit, decoded straight into the picture: 8-bit RGB, and 16-bit
        # grey and 1 bit a pixel (PNG and BMP), whose samples are narrower than
        # the picture's colours.
        side, rows = 8192, 64
        palette = (0x336699, 0xFFCC00)
        for what, make, colour_at in (
                ("8-bit RGB", lambda p: write_band_png(p, side, side, 8, RGB, rows),
                 lambda x, y: band_colour(x, y, rows)),
                ("16-bit grey", lambda p: write_band_png(p, side, side, 16, GREY, rows),
                 lambda x, y: ((7 * x + 5 * (y % rows)) & 0xFF) * 0x010101),
                ("1-bit grey PNG", lambda p: write_bit_png(p, side, rows),
                 lambda x, y: 0xFFFFFF * bit_at(x, y, rows)),
                ("1-bit BMP", lambda p: write_bit_bmp(p, side, rows, palette),
                 lambda x, y: palette[bit_at(x, y, rows)])):
            path = os.path.join(s.tmp, "limit.bmp" if "BMP" in what else "limit.png")
            make(path)
            f, shot = run_with(s, path)
            x0, y0 = corner(side, side)
            for sx, sy in ((0, 0), (SCREEN_W - 1, SCREEN_H - 1), (SCREEN_W // 2, SCREEN_H // 2), (17, 400)):
                c, expected = shot.at(sx, sy), colour_at(sx - x0, sy - y0)
                check(c == expected or c in s.sprites.colours,
                      f"8192 x 8192, {what}: screen ({sx}, {sy}) shows {c:06x}, not {expected:06x}")
            peak = peak_memory_kib(f.pid)
            saved = quit_and_read_file_setting(s, f)
            print(f"8192 x 8192, {what} ({os.path.getsize(path) // 1024} KiB): peak {peak // 1024} MiB")
            check(saved == path, f"8192 x 8192, {what}: FILE saved as {saved!r}")
            # The picture itself, the file's bytes while it is decoded, and no more.
            check(peak <= (256 + PEAK_MIB) << 10, f"8192 x 8192, {what}: peak {peak // 1024} MiB")
            os.remove(path)


CASES = {
    "formats": case_formats,
    "broken": case_broken,
    "large": case_large,
    "limit": case_limit,
}

if __name__ == "__main__":
    from harness import main
    sys.exit(main(CASES))
