"""Pixel checks on screenshots (binary PPM) for the Windows end-to-end tests.

  pixels.py share IMG COLOUR MIN            at least MIN (0..1) of the screen has COLOUR
  pixels.py flakes IMG FIELD MIN            at least MIN pixels are flake shades on a FIELD screen
  pixels.py same IMG1 IMG2                  both screenshots hold the same pixels
  pixels.py picture IMG REF X Y MIN         at least MIN of the picture REF shows at (X, Y)
  pixels.py rows IMG1 IMG2 X Y W H          the first and the last row of the rectangle in which
                                            the screenshots differ, as "FIRST LAST"; fails when
                                            they are the same there
  pixels.py near IMG X Y W H COLOUR MIN     at least MIN of the rectangle is within 16 of COLOUR
                                            in each of red, green and blue
  pixels.py menu IMG X Y W H [MARKED [GREY]] the popup menu's layout and captions; the captions
                                            MARKED checked and GREY greyed out (their places
                                            among the captions, by commas; 4,7 and 0,9 unless
                                            given); prints "item N Y" for every caption, N
                                            from 0, Y its middle row

COLOUR and FIELD are RRGGBB in hex. Exit code 0 when the check holds, 1 when not,
with the reason on standard error.
"""

import sys


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise SystemExit(f"{path}: not an 8-bit binary PPM")
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + w * h * 3]


def pixel(img, x, y):
    w, _, px = img
    i = (y * w + x) * 3
    return px[i] << 16 | px[i + 1] << 8 | px[i + 2]


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def cmd_share(path, colour, minimum):
    img = load(path)
    w, h, px = img
    want = bytes.fromhex(colour)
    n = sum(1 for i in range(0, len(px), 3) if px[i:i + 3] == want)
    share = n / (w * h)
    print(f"{share:.4f} of {w}x{h} is {colour}")
    if share < float(minimum):
        fail(f"only {share:.4f} of the screen is {colour}, want at least {minimum}")


def cmd_flakes(path, field, minimum):
    # A flake pixel is a light blue-white shade (blue >= green >= red), not the
    # field's own colour.
    w, h, px = load(path)
    f = bytes.fromhex(field)
    n = 0
    for i in range(0, len(px), 3):
        r, g, b = px[i], px[i + 1], px[i + 2]
        if px[i:i + 3] != f and b >= g >= r and r >= 0xA0:
            n += 1
    print(f"{n} flake pixels")
    if n < int(minimum):
        fail(f"{n} flake pixels, want at least {minimum}")


def cmd_same(a, b):
    if load(a) != load(b):
        fail(f"{a} and {b} differ")


# ------------------------------------------------------------------- menu
# The popup menu, item by item from the top: True for a caption, False for a
# separator line.
LAYOUT = [True, True, False, True, True, True, False, True, False, True, False, True, True, True, False, True]
# Captions by their place among the captions.
NO_PICTURE, OPEN, HEAVY, MEDIUM, LIGHT, BLIZZARD, DISP, WHITE, BLACK, AUTO, QUIT = range(11)


def cmd_picture(path, ref, x0, y0, minimum):
    img, pic = load(path), load(ref)
    x0, y0 = int(x0), int(y0)
    pw, ph, _ = pic
    same = sum(1 for y in range(ph) for x in range(pw) if pixel(img, x0 + x, y0 + y) == pixel(pic, x, y))
    share = same / (pw * ph)
    print(f"{share:.4f} of the {pw}x{ph} picture shows at ({x0}, {y0})")
    if share < float(minimum):
        fail(f"only {share:.4f} of the picture shows at ({x0}, {y0}), want at least {minimum}")


def cmd_rows(a, b, x0, y0, w, h):
    one, two = load(a), load(b)
    x0, y0, w, h = int(x0), int(y0), int(w), int(h)
    changed = [y for y in range(y0, y0 + h) if any(pixel(one, x, y) != pixel(two, x, y) for x in range(x0, x0 + w))]
    if not changed:
        fail(f"{a} and {b} are the same in {w}x{h} at ({x0}, {y0})")
    print(changed[0], changed[-1])


def cmd_near(path, x0, y0, w, h, colour, minimum):
    img = load(path)
    want = int(colour, 16)
    x0, y0, w, h = int(x0), int(y0), int(w), int(h)

    def close(c):
        return all(abs((c >> s & 255) - (want >> s & 255)) <= 16 for s in (0, 8, 16))

    n = sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if close(pixel(img, x, y)))
    share = n / (w * h)
    print(f"{share:.4f} of {w}x{h} at ({x0}, {y0}) is near {colour}")
    if share < float(minimum):
        fail(f"only {share:.4f} of {w}x{h} at ({x0}, {y0}) is near {colour}, want at least {minimum}")


def cmd_menu(path, x0, y0, w, h, marked="4,7", grey="0,9"):
    img = load(path)
    marked = {int(i) for i in marked.split(",") if i}
    grey = {int(i) for i in grey.split(",") if i}
    x0, y0, w, h = int(x0), int(y0), int(w), int(h)
    # The background is the menu's most common colour; ink is anything far
    # from it. The outer 3 pixels are the menu's frame.
    counts = {}
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            c = pixel(img, x, y)
            counts[c] = counts.get(c, 0) + 1
    bg = max(counts, key=counts.get)

    def dist(c):
        return abs((c >> 16) - (bg >> 16)) + abs((c >> 8 & 255) - (bg >> 8 & 255)) + abs((c & 255) - (bg & 255))

    left, top, right, bottom = x0 + 3, y0 + 3, x0 + w - 3, y0 + h - 3
    ink = [[dist(pixel(img, x, y)) > 96 for x in range(left, right)] for y in range(top, bottom)]
    rows = [sum(r) for r in ink]
    bands = []  # [first row, last row] of each run of rows with ink
    for i, n in enumerate(rows):
        if n and bands and bands[-1][1] == i - 1:
            bands[-1][1] = i
        elif n:
            bands.append([i, i])
    # A separator is a thin line across nearly the whole menu.
    kinds = []
    for b in bands:
        height = b[1] - b[0] + 1
        widest = max(rows[b[0]:b[1] + 1])
        kinds.append(not (height <= 3 and widest > 0.7 * (right - left)))
    if kinds != LAYOUT:
        fail(f"menu layout {['text' if k else 'line' for k in kinds]}, want {['text' if k else 'line' for k in LAYOUT]}")
    text = [b for b, k in zip(bands, kinds) if k]

    def columns(b):
        return [x for x in range(right - left) if any(ink[y][x] for y in range(b[0], b[1] + 1))]

    # Captions start where the unchecked "open" caption starts; check marks
    # lie to the left of that.
    text_x = min(columns(text[OPEN]))
    for i, b in enumerate(text):
        has_mark = any(ink[y][x] for y in range(b[0], b[1] + 1) for x in range(0, text_x - 2))
        if (i in marked) != has_mark:
            fail(f"caption {i}: check mark {'shown' if has_mark else 'missing'}")

    # Greyed captions are drawn in a lighter colour than enabled ones.
    def darkest(b):
        return min(sum(pixel(img, left + x, top + y).to_bytes(3, "big"))
                   for y in range(b[0], b[1] + 1) for x in range(text_x, right - left) if ink[y][x])

    black = min(darkest(b) for b in text)
    for i, b in enumerate(text):
        greyed = darkest(b) > black + 60
        if greyed != (i in grey):
            fail(f"caption {i}: {'greyed out' if greyed else 'not greyed out'}")

    # Real glyphs: captions that share their first characters share those
    # pixels and part where the characters do. A font without the characters
    # draws the same box for every one of them and shows neither.
    def first_difference(a, b):
        ha, hb = a[1] - a[0], b[1] - b[0]
        height = max(ha, hb) + 1
        for x in range(text_x, right - left):
            col_a = [ink[a[0] + y][x] if a[0] + y <= a[1] else False for y in range(height)]
            col_b = [ink[b[0] + y][x] if b[0] + y <= b[1] else False for y in range(height)]
            if col_a != col_b:
                return x - text_x
        return None

    em = text[WHITE][1] - text[WHITE][0] + 1  # about one glyph's width
    d = first_difference(text[WHITE], text[BLACK])
    if d is None or d < 3 * em:
        fail(f"背景色(白) and 背景色(黒) part at column {d}, want after the 3 glyphs they share (em {em})")
    d = first_difference(text[HEAVY], text[MEDIUM])
    if d is None or d >= em:
        fail(f"大雪(90個) and 中雪(50個) part at column {d}, want within their first glyph (em {em})")
    print(f"menu ok: {len(text)} captions, {len(bands) - len(text)} separators, em {em}")
    for n, b in enumerate(text):
        print(f"item {n} {top + (b[0] + b[1]) // 2}")


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    commands = {"share": cmd_share, "flakes": cmd_flakes, "same": cmd_same, "picture": cmd_picture,
                "near": cmd_near, "rows": cmd_rows, "menu": cmd_menu}
    commands[argv[1]](*argv[2:])


if __name__ == "__main__":
    main(sys.argv)
