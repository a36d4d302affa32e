#!/usr/bin/env python3
"""Checks the colours of a screenshot against 16-bit (5-6-5) precision.

  colours.py held|full IMAGE
  colours.py gradient BMP

gradient: writes a 512 x 256 24-bit BMP of smooth gradients: red rises from
      0 to 255 left to right (every level two columns wide), green top to
      bottom, blue is 0.

held: every pixel is a 16-bit colour widened by bit replication (each
      channel, cut to its 5 or 6 bits and widened again, is unchanged), and
      red takes at most 32 levels but more than 16, so a gradient shows.
full: red takes more than 128 levels, and some pixels are not 16-bit
      colours: the screen shows full colours.
Prints what it found; exit status 0 when the check holds, 1 when not.
"""
import struct
import subprocess
import sys


def widen(v, bits):
    """v cut to its top `bits` bits and widened again by bit replication."""
    q = v >> (8 - bits)
    return (q << (8 - bits) | q >> (2 * bits - 8)) & 0xFF


def read_rgb(path):
    """(width, height, bytes RGBRGB...) of an image, through ImageMagick."""
    data = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], stdout=subprocess.PIPE, check=True).stdout
    size = subprocess.run(["identify", "-format", "%w %h", path], stdout=subprocess.PIPE, check=True).stdout
    w, h = (int(n) for n in size.split())
    if len(data) != 3 * w * h:
        sys.exit(f"{path}: {len(data)} bytes for {w}x{h}")
    return w, h, data


def write_gradient(path):
    w, h = 512, 256
    row_bytes = 3 * w  # already a multiple of 4
    pixels = bytearray()
    for y in range(h - 1, -1, -1):  # bottom row first
        for x in range(w):
            pixels += bytes((0, y, x >> 1))  # B, G, R
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, row_bytes * h, 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("held", "full", "gradient"):
        sys.exit(__doc__)
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "gradient":
        write_gradient(path)
        return 0
    w, h, data = read_rgb(path)
    red5, green6, blue5 = ([widen(v, b) == v for v in range(256)] for b in (5, 6, 5))
    # Count distinct colours first: a screenshot has few of them.
    colours = {}
    for i in range(0, len(data), 3):
        c = data[i:i + 3]
        colours[c] = colours.get(c, 0) + 1
    off = {c: n for c, n in colours.items() if not (red5[c[0]] and green6[c[1]] and blue5[c[2]])}
    reds = {c[0] for c in colours}
    off_pixels = sum(off.values())
    print(f"{path}: {w}x{h}, {len(colours)} colours, {len(reds)} levels of red, "
          f"{off_pixels} pixels not 16-bit colours", file=sys.stderr)
    if mode == "held":
        if off:
            example = next(iter(off))
            print(f"  e.g. #{example.hex()} ({off[example]} pixels)", file=sys.stderr)
            return 1
        return 0 if 16 < len(reds) <= 32 else 1
    return 0 if len(reds) > 128 and off_pixels > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
