#!/usr/bin/env python3
"""Draws Vantrel.ico: a 32x32 and a 16x16 image, 16 colours (4 bits per pixel).

The picture is a disc seen from above: a silver platter with a blue data band
and a hole in the middle, outside the disc transparent. Run it from anywhere;
it writes Vantrel.ico next to itself.
"""
import os
import struct

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, GREY, SILVER, BLUE, CYAN, WHITE = 0, 4, 8, 7, 12, 14, 15


def pixel(size, x, y):
    """Colour index of pixel (x, y) counted from the top left, or None outside."""
    centre = (size - 1) / 2.0
    r = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5 / (size / 2.0)
    if r > 1.0:
        return None
    if r > 0.90:
        return GREY          # rim
    if r < 0.14:
        return None          # the hole
    if r < 0.24:
        return GREY          # edge of the hole
    if 0.55 < r < 0.78:
        # data band, with a bright glint in the upper left quarter
        return CYAN if (x < centre and y < centre and r < 0.67) else BLUE
    if x > centre and y > centre and r < 0.5:
        return WHITE         # reflection
    return SILVER


def image(size):
    rows_xor, rows_and = [], []
    xor_stride = ((size * 4 + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    for y in reversed(range(size)):  # bitmaps are stored bottom-up
        xor = bytearray(xor_stride)
        mask = bytearray(and_stride)
        for x in range(size):
            colour = pixel(size, x, y)
            if colour is None:
                colour = 0
                mask[x // 8] |= 0x80 >> (x % 8)
            xor[x // 2] |= colour << (4 if x % 2 == 0 else 0)
        rows_xor.append(bytes(xor))
        rows_and.append(bytes(mask))
    bits = b"".join(rows_xor) + b"".join(rows_and)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(bits), 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    return header + palette + bits


def main():
    images = [image(32), image(16)]
    sizes = [32, 16]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "Vantrel.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
