#!/usr/bin/env python3
"""Draws the icon of KVsavetool.exe and writes it as a Windows .ico file.

The picture is the project's own: a save disk (dark blue body, grey shutter, light label) with an
orange arrow on the label, drawn from rectangles at 16, 32 and 48 pixels, each image a 32-bit
BGRA bitmap with its AND mask, as Windows expects them inside an .ico.
Usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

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


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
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
