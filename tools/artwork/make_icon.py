#!/usr/bin/env python3
"""Draws the control panel's program icon (tray and window) as an .ico file
with a 32 x 32 and a 16 x 16 image, 32 bits per pixel.

    tools/artwork/make_icon.py OUTPUT.ico

The motif is the panel's own: two fader slots with amber thumbs on the
panel's dark face."""

import struct
import sys

from make_artwork import AMBER, EDGE_LIGHT, PANEL, SLOT


def draw(size):
    """Rows from the top, each pixel (r, g, b, a)."""
    s = size / 32
    pixels = [[(0, 0, 0, 0)] * size for _ in range(size)]

    def fill(x, y, w, h, color):
        for yy in range(int(y * s), int((y + h) * s)):
            for xx in range(int(x * s), int((x + w) * s)):
                pixels[yy][xx] = color + (255,)

    fill(1, 1, 30, 30, EDGE_LIGHT)
    fill(2, 2, 28, 28, PANEL)
    for slot_x, thumb_y in ((9, 16), (19, 8)):
        fill(slot_x + 1, 5, 2, 22, SLOT)
        fill(slot_x - 2, thumb_y, 8, 5, AMBER)
    return pixels


def image(size):
    pixels = draw(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + colour + mask


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    images = [image(32), image(16)]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + b"".join(images))


if __name__ == "__main__":
    main()
