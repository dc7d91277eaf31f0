#!/usr/bin/env python3
"""Draws Skrivo's application icon and writes it in the sizes the program
ships: 32x32.png, 128x128.png, 128x128@2x.png (256 pixels), icon.ico and
icon.icns (both holding PNG images). Pure Python: zlib and struct only.

The picture: a dark rounded tile holding a prompt chevron and three lines of
transcript text. Run from anywhere: python3 icons/make_icons.py
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

BACKGROUND_TOP = (0x24, 0x2B, 0x3A)
BACKGROUND_BOTTOM = (0x16, 0x1B, 0x26)
ACCENT = (0x4F, 0xD1, 0xC5)
TEXT = (0xE6, 0xE9, 0xEF)
TEXT_DIM = (0x8A, 0x93, 0xA6)


def rounded_rect(x, y, x0, y0, x1, y1, r):
    """Signed distance from (x, y) to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
    ox, oy = max(dx, 0.0), max(dy, 0.0)
    return (ox * ox + oy * oy) ** 0.5 + min(max(dx, dy), 0.0) - r


def segment(x, y, ax, ay, bx, by, r):
    """Signed distance to a line segment of half-width r (round caps)."""
    px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
    dx, dy = px - vx * t, py - vy * t
    return (dx * dx + dy * dy) ** 0.5 - r


def colour_at(x, y):
    """The colour (r, g, b, a) of the unit-square picture at (x, y)."""
    if rounded_rect(x, y, 0.04, 0.04, 0.96, 0.96, 0.2) > 0:
        return (0, 0, 0, 0)
    t = y
    colour = tuple(BACKGROUND_TOP[i] * (1 - t) + BACKGROUND_BOTTOM[i] * t for i in range(3))
    shapes = [
        (ACCENT, min(segment(x, y, 0.22, 0.30, 0.34, 0.40, 0.045),
                     segment(x, y, 0.34, 0.40, 0.22, 0.50, 0.045))),
        (TEXT, rounded_rect(x, y, 0.44, 0.355, 0.78, 0.445, 0.045)),
        (TEXT_DIM, rounded_rect(x, y, 0.22, 0.575, 0.78, 0.655, 0.04)),
        (TEXT_DIM, rounded_rect(x, y, 0.22, 0.715, 0.62, 0.795, 0.04)),
    ]
    for shape_colour, distance in shapes:
        if distance <= 0:
            colour = shape_colour
    return (*colour, 255)


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    r, g, b, a = colour_at((px + (sx + 0.5) / samples) / size,
                                           (py + (sy + 0.5) / samples) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha == 0:
                row += bytes(4)
            else:
                row += bytes(round(acc[i] / acc[3]) for i in range(3)) + bytes([round(alpha)])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An ICO file holding PNG images: [(size, png bytes)]."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return out + entries + data


def icns(images):
    """An ICNS file holding PNG images: [(type code, png bytes)]."""
    body = b"".join(code + struct.pack(">I", 8 + len(image)) + image for code, image in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    pngs = {size: png(size, render(size)) for size in (32, 128, 256)}
    files = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]),
        # ic11: 16x16@2x (32 pixels), ic07: 128x128, ic08: 256x256.
        "icon.icns": icns([(b"ic11", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
