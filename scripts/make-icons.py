#!/usr/bin/env python3
"""Draws the application icon and writes every size the bundles need.

The mark is the one on the status page (32 x 32 unit view box): two brackets
stroked 2.6 units wide with round caps and a filled circle of radius 3 at
(16, 16), in #00e5a0, on a dark (#0a0b0d) rounded square that fills the
whole canvas so the green stays readable on light menu bars too.

The tray and the macOS menu bar show the same coloured icon as the windows.

Panels ask for the sizes of the icon theme's usual folders and twice them on
a 2x display; each is drawn at its own size rather than scaled from another,
so that every one stays sharp.

Standard library only. Outputs (paths relative to the repository root, or to
the directory given with --out):
  icons/NxN.png for each of PANEL_SIZES and 128, icons/128x128@2x.png (256),
  icons/icon.icns, icons/icon.ico,
  src/platform/icon_rgba.inc  (the RGBA pixels at each of PANEL_SIZES, smallest
                               first, one after the other, as a C initialiser)
"""

import argparse
import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What the executable carries for the tray and its windows (src/platform/icon.cpp
# lists the same).
PANEL_SIZES = [16, 22, 24, 32, 48, 64]

ACCENT = (0x00, 0xE5, 0xA0)
BACKGROUND = (0x0A, 0x0B, 0x0D)
HALF_STROKE = 1.3
DOT_CENTER = (16.0, 16.0)
DOT_RADIUS = 3.0
CORNER_RADIUS = 7.0

# Straight pieces as (x0, y0, x1, y1); quarter arcs as (cx, cy, r, sx, sy),
# where (sx, sy) names the quadrant of the arc seen from its centre.
LINES = [
    (5, 13, 5, 10.5), (9.5, 6, 22.5, 6), (27, 10.5, 27, 13),
    (5, 19, 5, 21.5), (9.5, 26, 22.5, 26), (27, 21.5, 27, 19),
]
ARCS = [
    (9.5, 10.5, 4.5, -1, -1), (22.5, 10.5, 4.5, 1, -1),
    (9.5, 21.5, 4.5, -1, 1), (22.5, 21.5, 4.5, 1, 1),
]


def segment_distance(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))


def arc_distance(px, py, cx, cy, r, sx, sy):
    vx, vy = px - cx, py - cy
    if vx * sx >= 0 and vy * sy >= 0:
        return abs(math.hypot(vx, vy) - r)
    # Outside the quadrant the nearest point is one of the two ends.
    return min(math.hypot(vx - sx * r, vy), math.hypot(vx, vy - sy * r))


def rounded_square_sd(px, py):
    qx = abs(px - 16.0) - 16.0 + CORNER_RADIUS
    qy = abs(py - 16.0) - 16.0 + CORNER_RADIUS
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - CORNER_RADIUS


def coverage(signed_distance, pixel):
    """Area estimate of a pixel from the signed distance of its centre."""
    return min(1.0, max(0.0, 0.5 - signed_distance / pixel))


def mark_coverage(x, y, pixel):
    """How much of the pixel centred at (x, y) the brackets and the dot cover."""
    d = min(segment_distance(x, y, *l) for l in LINES)
    d = min(d, min(arc_distance(x, y, *a) for a in ARCS))
    mark = coverage(d - HALF_STROKE, pixel)
    dot = coverage(math.hypot(x - DOT_CENTER[0], y - DOT_CENTER[1]) - DOT_RADIUS, pixel)
    return max(mark, dot)


def render(size):
    """Straight RGBA rows, top to bottom."""
    pixel = 32.0 / size
    out = bytearray()
    for j in range(size):
        y = (j + 0.5) * pixel
        for i in range(size):
            x = (i + 0.5) * pixel
            mark = mark_coverage(x, y, pixel)
            back = coverage(rounded_square_sd(x, y), pixel)
            alpha = mark + back * (1.0 - mark)
            if alpha <= 0.0:
                out += b"\0\0\0\0"
                continue
            rgb = [(ACCENT[k] * mark + BACKGROUND[k] * back * (1.0 - mark)) / alpha for k in range(3)]
            out += bytes(int(round(c)) for c in rgb) + bytes([int(round(alpha * 255))])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    stride = size * 4
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icns(pngs):
    # PNG-bearing entry types and their pixel sizes.
    entries = [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128),
               (b"ic13", 256), (b"ic08", 256), (b"ic14", 512), (b"ic09", 512), (b"ic10", 1024)]
    body = b"".join(kind + struct.pack(">I", 8 + len(pngs[size])) + pngs[size]
                    for kind, size in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def ico(pngs, sizes):
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(header) + 16 * len(sizes)
    directory, images = b"", b""
    for size in sizes:
        data = pngs[size]
        edge = 0 if size >= 256 else size  # 0 means 256
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        images += data
        offset += len(data)
    return header + directory + images


def c_initialiser(rgba, header):
    lines = ["// Generated by scripts/make-icons.py: " + header]
    for start in range(0, len(rgba), 16):
        lines.append(" ".join("0x%02x," % b for b in rgba[start:start + 16]))
    return "\n".join(lines) + "\n"


def write(root, relative, data):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "w" if isinstance(data, str) else "wb"
    with open(path, mode) as f:
        f.write(data)
    print("wrote", relative)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=ROOT, help="root to write under (default: the repository)")
    root = parser.parse_args().out

    sizes = sorted(set(PANEL_SIZES + [128, 256, 512, 1024]))
    pixels = {size: render(size) for size in sizes}
    pngs = {size: png(size, pixels[size]) for size in sizes}
    for size in PANEL_SIZES + [128]:
        write(root, "icons/%dx%d.png" % (size, size), pngs[size])
    write(root, "icons/128x128@2x.png", pngs[256])
    write(root, "icons/icon.icns", icns(pngs))
    write(root, "icons/icon.ico", ico(pngs, [16, 24, 32, 48, 64, 128, 256]))
    write(root, "src/platform/icon_rgba.inc",
          c_initialiser(b"".join(pixels[size] for size in PANEL_SIZES),
                        "RGBA at %s pixels square, in that order, rows top to bottom."
                        % ", ".join(map(str, PANEL_SIZES))))


if __name__ == "__main__":
    main()
