#!/usr/bin/env python3
"""Draws the icon of KVsavetool.exe and writes it as a Windows .ico file, or as one PNG image.

The picture is the project's own: a save disk (dark blue body, grey shutter, light label) with an
orange arrow on the label, drawn from rectangles. The .ico holds it at 16, 32 and 48 pixels, each
image a 32-bit BGRA bitmap with its AND mask, as Windows expects them inside an .ico (the exe's
icon, and the web page's favicon.ico); a PNG holds it at one size (the web page's manifest icons).
Usage: make_icon.py OUTPUT.ico | make_icon.py OUTPUT.png SIZE
"""
import struct
import sys
import zlib

TRANSPARENT = (0, 0, 0, 0)
BODY = (0x8A, 0x4A, 0x1F, 0xFF)     # dark blue (B, G, R, A)
EDGE = (0x5C, 0x2E, 0x12, 0xFF)     # its darker outline
SHUTTER = (0xC8, 0xC8, 0xC8, 0xFF)  # grey
SLOT = (0x5C, 0x2E, 0x12, 0xFF)
LABEL = (0xF4, 0xF0, 0xEC, 0xFF)    # off-white
ARROW = (0x1E, 0x8C, 0xF0, 0xFF)    # orange


def pixel(x, y):
    """The colour at (x, y) of the picture on a unit square, (0, 0) at the top left."""
    if not (0.06 <= x <= 0.94 and 0.06 <= y <= 0.94):
        return TRANSPARENT
    if x > 0.80 and y < 0.20 and (x - 0.80) > (y - 0.06):  # the cut corner of a disk
        return TRANSPARENT
    if x < 0.12 or x > 0.88 or y < 0.12 or y > 0.88:
        return EDGE
    if 0.28 <= x <= 0.72 and 0.12 <= y <= 0.36:
        return SLOT if 0.56 <= x <= 0.66 and 0.16 <= y <= 0.32 else SHUTTER
    if 0.22 <= x <= 0.78 and 0.48 <= y <= 0.88:
        # A down arrow on the label: a shaft and a head.
        if 0.45 <= x <= 0.55 and 0.54 <= y <= 0.70:
            return ARROW
        if 0.70 <= y <= 0.82 and abs(x - 0.5) <= (0.82 - y) * 1.4:
            return ARROW
        return LABEL
    return BODY


def image(size):
    """One icon image: a BITMAPINFOHEADER, the BGRA rows bottom up, and the AND mask."""
    rows = []
    mask = []
    row_bytes = ((size + 31) // 32) * 4
    for row in range(size - 1, -1, -1):
        colours = [pixel((col + 0.5) / size, (row + 0.5) / size) for col in range(size)]
        rows.append(b"".join(struct.pack("<4B", *c) for c in colours))
        line = bytearray(row_bytes)
        for col, c in enumerate(colours):
            if c[3] == 0:
                line[col // 8] |= 0x80 >> (col % 8)
        mask.append(bytes(line))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4 + row_bytes * size, 0, 0, 0, 0)
    return header + b"".join(rows) + b"".join(mask)


def png(size):
    """One PNG image: 8-bit RGBA rows, each after filter byte 0, in one zlib stream."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = bytearray()
    for row in range(size):
        rows.append(0)
        for col in range(size):
            b, g, r, a = pixel((col + 0.5) / size, (row + 0.5) / size)
            rows += bytes((r, g, b, a))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) == 3 and sys.argv[1].endswith(".png") and sys.argv[2].isdigit():
        with open(sys.argv[1], "wb") as f:
            f.write(png(int(sys.argv[2])))
        return
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico | make_icon.py OUTPUT.png SIZE")
    sizes = (16, 32, 48)
    images = [image(size) for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
