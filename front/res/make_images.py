#!/usr/bin/env python3
"""Draws Pellam's button pictures (25x23 TGA) and icons (PNG for the desktop, TGA with alpha
for the program's own windows). Run it here to remake them."""
import struct
import zlib

W, H = 25, 23
FACE = (216, 216, 216)


def supersample(width, height, inside, colour, under, n=4):
    """Pixels of a shape given by inside(x, y) over a plain ground, edges smoothed."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            hits = sum(inside(x + (i + 0.5) / n, y + (j + 0.5) / n)
                       for i in range(n) for j in range(n))
            a = hits / (n * n)
            if under is None:
                row.append(colour + (round(255 * a),))
            else:
                row.append(tuple(round(c * a + u * (1 - a)) for c, u in zip(colour, under)))
        rows.append(row)
    return rows


def in_triangle(p, a, b, c):
    def side(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])
    d1, d2, d3 = side(p, a, b), side(p, b, c), side(p, c, a)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def pause(x, y):
    return 6 <= y <= 17 and (8 <= x <= 11 or 14 <= x <= 17)


def play(x, y):
    return in_triangle((x, y), (8.5, 5.5), (8.5, 17.5), (18.5, 11.5))


def back(x, y):
    head = in_triangle((x, y), (5, 11.5), (12, 5), (12, 18))
    shaft = 11.5 <= x <= 20 and 9.5 <= y <= 13.5
    return head or shaft


def tga(rows, label):
    ident = label.encode().ljust(26)[:26]
    head = struct.pack("<BBBHHBHHHHBB", len(ident), 0, 2, 0, 0, 0, 0, 0, W, H, 24, 0x20)
    pixels = bytes(c for row in rows for (r, g, b) in row for c in (b, g, r))
    footer = struct.pack("<II", 0, 0) + b"TRUEVISION-XFILE.\0"
    return head + ident + pixels + footer


def tga_rgba(rows):
    """An uncompressed 32-bit TGA, origin top left, of square RGBA rows."""
    size = len(rows)
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, size, size, 32, 0x28)
    pixels = bytes(c for row in rows for (r, g, b, a) in row for c in (b, g, r, a))
    return head + pixels


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon(size):
    s = size / 32.0

    def inside(x, y):
        x, y = x / s, y / s
        arrow = (12 <= x <= 20 and 3 <= y <= 14) or in_triangle((x, y), (6, 13), (26, 13), (16, 23))
        tray = 3 <= x <= 29 and 25 <= y <= 29
        return arrow or tray
    return supersample(size, size, inside, (0, 110, 230), None)


if __name__ == "__main__":
    for name, shape, colour in (("pause", pause, (45, 55, 75)), ("play", play, (20, 130, 50)),
                                ("back", back, (0, 95, 200))):
        data = tga(supersample(W, H, shape, colour, FACE), "Pellam " + name + " button")
        assert len(data) == 1795
        with open(name + ".tga", "wb") as f:
            f.write(data)
    for size in (16, 32):
        with open("pellam-%d.png" % size, "wb") as f:
            f.write(png(icon(size)))
        with open("pellam-%d.tga" % size, "wb") as f:
            f.write(tga_rgba(icon(size)))
