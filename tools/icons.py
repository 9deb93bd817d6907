#!/usr/bin/python3
"""Renders the icon set in icons/ from icons/logo.svg and draws the tray badge dot.

Usage:
  tools/icons.py           regenerate every PNG and icon.ico
  tools/icons.py --check   verify the committed files (size, RGBA, dot shape, icon.ico's entries)

The build uses the committed PNGs and never runs this. Needs rsvg-convert
(Debian package librsvg2-bin) for the logo renders; the dot uses only the
standard library so its pixels are exact and independent of any renderer.
"""
import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "icons")

# file name -> edge length in pixels
LOGO_RENDERS = {
    "32x32.png": 32,
    "128x128.png": 128,
    "128x128@2x.png": 256,
    "512x512.png": 512,
    "tray-fallback.png": 32,
}

# icon.ico: PNG-compressed entries (Windows Vista and later read them), one per size.
ICO_SIZES = (16, 24, 32, 48, 64, 256)

DOT_SIZE = 16
DOT_COLOUR = (0xE1, 0x1D, 0x48)
# Pixel i covers [i, i+1); a 13 px disc over columns/rows 2..14 is centred on
# pixel (8, 8), i.e. at continuous coordinate 8.5.
DOT_CENTRE = 8.5
DOT_RADIUS = 6.5
SUBSAMPLES = 16  # per axis; enough for smooth 8-bit edge alpha


def write_png(path, width, height, rgba_rows):
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 9))
           + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def read_png(path):
    """Returns (width, height, colour_type, rows of RGBA bytes or None)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if tag == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif tag == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, ctype, _, _, interlace = ihdr
    if depth != 8 or ctype != 6 or interlace:
        return width, height, ctype, None
    raw = zlib.decompress(idat)
    stride, rows, prev = width * 4, [], bytearray(width * 4)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 255
            elif ftype == 2:
                line[i] = (line[i] + b) & 255
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, ctype, rows


def write_ico(path, pngs):
    """An ICO file whose entries are the given {size: PNG bytes}, smallest first."""
    sizes = sorted(pngs)
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    directory, data = b"", b""
    for size in sizes:
        png = pngs[size]
        # A width or height of 256 is written as 0.
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    with open(path, "wb") as f:
        f.write(header + directory + data)


def read_ico(path):
    """{size: PNG bytes} of an ICO file made of PNG entries."""
    with open(path, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack("<HHH", data[:6])
    if reserved != 0 or kind != 1:
        raise ValueError(f"{path}: not an icon file")
    out = {}
    for i in range(count):
        w, h, _, _, _, _, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
        out[(w or 256, h or 256)] = data[offset:offset + length]
    return out


def render(svg, size):
    return subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png", svg],
                          check=True, stdout=subprocess.PIPE).stdout


def dot_rows():
    rows = []
    step = 1.0 / SUBSAMPLES
    for y in range(DOT_SIZE):
        row = []
        for x in range(DOT_SIZE):
            inside = 0
            for sy in range(SUBSAMPLES):
                py = y + (sy + 0.5) * step - DOT_CENTRE
                for sx in range(SUBSAMPLES):
                    px = x + (sx + 0.5) * step - DOT_CENTRE
                    inside += px * px + py * py <= DOT_RADIUS * DOT_RADIUS
            alpha = round(255 * inside / SUBSAMPLES ** 2)
            # Colour only where something is drawn, so scaled or filtered
            # copies never bleed black into the edge.
            row += (*DOT_COLOUR, alpha) if alpha else (0, 0, 0, 0)
        rows.append(row)
    return rows


def generate():
    svg = os.path.join(HERE, "logo.svg")
    # Everything is rendered before the first file is replaced.
    renders = {name: render(svg, size) for name, size in LOGO_RENDERS.items()}
    ico = {size: render(svg, size) for size in ICO_SIZES}
    for name, png in renders.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(png)
    write_ico(os.path.join(HERE, "icon.ico"), ico)
    write_png(os.path.join(HERE, "badge-dot.png"), DOT_SIZE, DOT_SIZE, dot_rows())


def check():
    problems = []
    for name, size in LOGO_RENDERS.items():
        w, h, ctype, rows = read_png(os.path.join(HERE, name))
        if (w, h) != (size, size) or rows is None:
            problems.append(f"{name}: {w}x{h} colour type {ctype}, want {size}x{size} 8-bit RGBA")
            continue
        corner = rows[0][3]
        centre = rows[size // 2][(size // 2) * 4:(size // 2) * 4 + 4]
        if corner != 0:
            problems.append(f"{name}: top-left corner is not transparent")
        if centre[3] != 255:
            problems.append(f"{name}: centre is not opaque")

    try:
        entries = read_ico(os.path.join(HERE, "icon.ico"))
    except (OSError, ValueError, struct.error) as e:
        entries = {}
        problems.append(f"icon.ico: {e}")
    if sorted(entries) != [(s, s) for s in ICO_SIZES]:
        problems.append(f"icon.ico: entries {sorted(entries)}, want {list(ICO_SIZES)}")
    for (w, h), png in entries.items():
        if png[:8] != b"\x89PNG\r\n\x1a\n" or struct.unpack(">II", png[16:24]) != (w, h):
            problems.append(f"icon.ico: the {w}x{h} entry is not a PNG of that size")

    w, h, ctype, rows = read_png(os.path.join(HERE, "badge-dot.png"))
    if (w, h) != (DOT_SIZE, DOT_SIZE) or rows is None:
        problems.append(f"badge-dot.png: {w}x{h} colour type {ctype}, want 16x16 8-bit RGBA")
    else:
        partial = 0
        for y in range(DOT_SIZE):
            for x in range(DOT_SIZE):
                r, g, b, a = rows[y][x * 4:x * 4 + 4]
                if a and (r, g, b) != DOT_COLOUR:
                    problems.append(f"badge-dot.png: ({x},{y}) colour {r:02x}{g:02x}{b:02x}")
                if not (2 <= x <= 14 and 2 <= y <= 14) and a:
                    problems.append(f"badge-dot.png: ({x},{y}) outside the disc has alpha {a}")
                partial += 0 < a < 255
        for x, y in [(8, 8), (8, 2), (8, 14), (2, 8), (14, 8)]:
            if rows[y][x * 4 + 3] == 0:
                problems.append(f"badge-dot.png: ({x},{y}) should be drawn")
        for x, y in [(2, 2), (14, 2), (2, 14), (14, 14)]:
            if rows[y][x * 4 + 3] != 0:
                problems.append(f"badge-dot.png: corner ({x},{y}) should be empty")
        alpha = [[rows[y][x * 4 + 3] for x in range(DOT_SIZE)] for y in range(DOT_SIZE)]
        # Mirror about pixel 8 (x -> 16 - x); column and row 0 must be empty.
        if any(alpha[y][x] != alpha[y][16 - x] or alpha[x][y] != alpha[16 - x][y]
               for y in range(DOT_SIZE) for x in range(1, DOT_SIZE)):
            problems.append("badge-dot.png: disc is not centred on pixel (8,8)")
        if rows[8][8 * 4 + 3] != 255:
            problems.append("badge-dot.png: centre is not opaque")
        if partial < 8:
            problems.append("badge-dot.png: edge is not anti-aliased")
    for p in problems:
        print(p, file=sys.stderr)
    print("icons ok" if not problems else f"{len(problems)} icon problem(s)")
    return not problems


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        sys.exit(0 if check() else 1)
    generate()
    sys.exit(0 if check() else 1)
