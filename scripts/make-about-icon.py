#!/usr/bin/env python3
"""Draws the program's about icon (128 x 128, 8-bit RGBA PNG).

    python3 scripts/make-about-icon.py internal/appui/data/about-icon.png

A blue rounded square with a white speech bubble holding a level meter, and
a smaller warm bubble with two text lines: speech in, translation out. Drawn
with 4 x 4 supersampling; only the standard library is used.
"""
import struct
import sys
import zlib

SIZE = 128
SS = 4


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def triangle(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        s1, s2, s3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


TOP, BOTTOM = (86, 136, 222), (44, 82, 170)
WHITE = (255, 255, 255)
BLUE = (52, 96, 190)
WARM = (242, 160, 84)

tile = rounded_rect(4, 4, 124, 124, 28)
speech = union(rounded_rect(18, 22, 92, 78, 16), triangle((30, 70), (48, 76), (24, 92)))
bars = union(rounded_rect(36, 42, 42, 58, 3), rounded_rect(50, 34, 56, 66, 3),
             rounded_rect(64, 40, 70, 60, 3), rounded_rect(78, 46, 84, 54, 3))
answer = union(rounded_rect(58, 64, 110, 102, 13), triangle((92, 96), (104, 92), (110, 112)))
answer_ring = union(rounded_rect(54, 60, 114, 106, 16), triangle((90, 98), (106, 90), (114, 117)))
lines = union(rounded_rect(68, 75, 100, 80, 2.5), rounded_rect(68, 86, 90, 91, 2.5))


def sample(x, y):
    """Colour and alpha of one sub-sample."""
    if not tile(x, y):
        return (0, 0, 0), 0.0
    colour = mix(TOP, BOTTOM, y / SIZE)
    if speech(x, y):
        colour = BLUE if bars(x, y) else WHITE
    if answer_ring(x, y):
        colour = mix(TOP, BOTTOM, y / SIZE)  # a gap that separates the bubbles
    if answer(x, y):
        colour = WHITE if lines(x, y) else WARM
    return colour, 1.0


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            acc, alpha = [0.0, 0.0, 0.0], 0.0
            for sy in range(SS):
                for sx in range(SS):
                    c, a = sample(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS)
                    alpha += a
                    for i in range(3):
                        acc[i] += c[i] * a
            n = SS * SS
            if alpha > 0:
                row += bytes(int(acc[i] / alpha + 0.5) for i in range(3))
            else:
                row += b"\0\0\0"
            row.append(int(alpha / n * 255 + 0.5))
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make-about-icon.py OUTPUT.png")
    with open(sys.argv[1], "wb") as f:
        f.write(png(render()))
