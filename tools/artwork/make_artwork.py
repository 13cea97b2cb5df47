#!/usr/bin/env python3
"""Draws the control panel's bitmaps and writes them as 24-bit BMP files.

    tools/artwork/make_artwork.py OUTPUT_DIR

The pictures are drawn for the panel's geometry: the background carries the
fader grooves, scales and unlit meters exactly where the channel strips
place their controls, so that the controls' background cuts show them."""

import math
import os
import struct
import sys

from glyphs import ADVANCE, GLYPHS, HEIGHT

# The panel's palette: a dark, even hardware look.
PANEL = (34, 37, 41)
PANEL_LIGHT = (44, 48, 53)
EDGE_LIGHT = (70, 75, 82)
EDGE_DARK = (14, 15, 17)
SLOT = (8, 9, 10)
LABEL = (200, 204, 210)
LABEL_DIM = (128, 134, 142)
AMBER = (255, 170, 40)
KEY = (255, 0, 255)  # the slider thumb's transparent colour


class Canvas:
    def __init__(self, width, height, color=(0, 0, 0)):
        self.width = width
        self.height = height
        self.pixels = [list(color) * width for _ in range(height)]

    def get(self, x, y):
        row = self.pixels[y]
        return tuple(row[3 * x : 3 * x + 3])

    def set(self, x, y, color):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][3 * x : 3 * x + 3] = [max(0, min(255, int(c))) for c in color]

    def blend(self, x, y, color, alpha):
        if 0 <= x < self.width and 0 <= y < self.height:
            old = self.get(x, y)
            self.set(x, y, [o + (c - o) * alpha for o, c in zip(old, color)])

    def fill(self, x, y, w, h, color):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.set(xx, yy, color)

    def vgradient(self, x, y, w, h, top, bottom):
        for i in range(h):
            t = i / max(1, h - 1)
            self.fill(x, y + i, w, 1, mix(top, bottom, t))

    def bevel(self, x, y, w, h, light=EDGE_LIGHT, dark=EDGE_DARK):
        """A raised frame: light top and left edges, dark bottom and right."""
        self.fill(x, y, w, 1, light)
        self.fill(x, y, 1, h, light)
        self.fill(x, y + h - 1, w, 1, dark)
        self.fill(x + w - 1, y, 1, h, dark)

    def inset(self, x, y, w, h):
        self.bevel(x, y, w, h, EDGE_DARK, EDGE_LIGHT)

    def text(self, x, y, string, color, scale=1):
        for ch in string.upper():
            glyph = GLYPHS.get(ch, GLYPHS[" "])
            for gy, row in enumerate(glyph):
                for gx, bit in enumerate(row):
                    if bit == "#":
                        self.fill(x + gx * scale, y + gy * scale, scale, scale, color)
            x += ADVANCE * scale

    def text_centred(self, cx, y, string, color, scale=1):
        self.text(cx - text_width(string, scale) // 2, y, string, color, scale)

    def text_right(self, right, y, string, color):
        self.text(right - text_width(string), y, string, color)

    def disc(self, cx, cy, radius, color, soft=True):
        for y in range(int(cy - radius - 1), int(cy + radius + 2)):
            for x in range(int(cx - radius - 1), int(cx + radius + 2)):
                d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
                alpha = max(0.0, min(1.0, radius - d + 0.5)) if soft else float(d <= radius)
                if alpha > 0:
                    self.blend(x, y, color, alpha)

    def ring(self, cx, cy, radius, width, color):
        for y in range(int(cy - radius - 2), int(cy + radius + 3)):
            for x in range(int(cx - radius - 2), int(cx + radius + 3)):
                d = abs(math.hypot(x + 0.5 - cx, y + 0.5 - cy) - radius)
                alpha = max(0.0, min(1.0, width / 2 - d + 0.5))
                if alpha > 0:
                    self.blend(x, y, color, alpha)

    def save(self, path):
        stride = (3 * self.width + 3) & ~3
        image = bytearray()
        for y in range(self.height - 1, -1, -1):
            row = self.pixels[y]
            line = bytearray()
            for x in range(self.width):
                r, g, b = row[3 * x : 3 * x + 3]
                line += bytes((b, g, r))
            line += bytes(stride - len(line))
            image += line
        header = struct.pack("<2sIHHI", b"BM", 54 + len(image), 0, 0, 54)
        info = struct.pack(
            "<IiiHHIIiiII", 40, self.width, self.height, 1, 24, 0, len(image), 2835, 2835, 0, 0
        )
        with open(path, "wb") as out:
            out.write(header + info + image)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def text_width(string, scale=1):
    return (ADVANCE * len(string) - 1) * scale


def brushed(canvas, x, y, w, h, base, seed):
    """An even panel with a faint vertical grain; the same on every run."""
    state = seed
    for xx in range(x, x + w):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        shade = ((state >> 16) % 7) - 3
        for yy in range(y, y + h):
            canvas.set(xx, yy, [c + shade for c in base])


# The channel strips as the panel lays them out: strip origin (x, y), fader
# at (x - 52, y) 29 x 164, meters at (x - 63, y + 8) and (x - 20, y + 8)
# 9 x 145, read-out at (x - 57, y + 167) 40 x 14, mute at (x - 55, y + 194).
STRIPS = [
    ("INPUT", 97, 64, 104, [(104, "+12"), (92, "+6"), (80, "0"), (68, "-6"), (56, "-12"),
                            (32, "-24"), (0, "-40")]),
    ("OUTPUT", 206, 64, 128, [(128, "0"), (116, "-6"), (104, "-12"), (80, "-24"),
                              (56, "-36"), (32, "-48"), (0, "-64")]),
]
FADER_W, FADER_H = 29, 164
THUMB_W, THUMB_H = 13, 17
TRAVEL = FADER_H - THUMB_H
METER_W, METER_H = 9, 145
MUTE_W, MUTE_H = 38, 16
MIX_W, MIX_H = 64, 18
BACKGROUND_W, BACKGROUND_H = 220, 286


def thumb_centre_row(level, maximum):
    """The client row of the thumb's centre for a level, as the fader draws it."""
    top = TRAVEL - int(TRAVEL * level / maximum)
    return top + THUMB_H // 2


def meter_segments(canvas, x, y, lit):
    """Segments of 2 rows with a gap of 1, coloured by height."""
    for row in range(METER_H):
        if (METER_H - 1 - row) % 3 == 2:
            canvas.fill(x, y + row, METER_W, 1, (0, 0, 0))
            continue
        height = (METER_H - row) / METER_H
        color = (60, 220, 90) if height < 0.7 else (240, 210, 50) if height < 0.9 else (250, 60, 50)
        if not lit:
            color = mix((0, 0, 0), color, 0.16)
        canvas.fill(x, y + row, METER_W, 1, color)
        canvas.set(x, y + row, mix(color, (0, 0, 0), 0.35))
        canvas.set(x + METER_W - 1, y + row, mix(color, (0, 0, 0), 0.35))


def draw_fader_slot(canvas, fx, fy, maximum, scale):
    # Grooves under the centres of the two thumbs (x 0 and 16 in the fader).
    for centre in (THUMB_W // 2, FADER_W - THUMB_W + THUMB_W // 2):
        gx = fx + centre - 1
        canvas.fill(gx, fy + THUMB_H // 2 - 2, 3, TRAVEL + 5, SLOT)
        canvas.fill(gx, fy + THUMB_H // 2 - 2, 3, 1, EDGE_DARK)
        canvas.fill(gx, fy + THUMB_H // 2 + TRAVEL + 2, 3, 1, EDGE_LIGHT)
    for level, _ in scale:
        row = fy + thumb_centre_row(level, maximum)
        canvas.fill(fx + THUMB_W, row, FADER_W - 2 * THUMB_W + 3, 1, LABEL_DIM)


def draw_background():
    c = Canvas(BACKGROUND_W, BACKGROUND_H)
    brushed(c, 0, 0, BACKGROUND_W, BACKGROUND_H, PANEL, 57)
    c.bevel(0, 0, BACKGROUND_W, BACKGROUND_H)
    c.text(8, 7, "Q57MZ", LABEL, 2)
    c.fill(8, 24, 58, 1, AMBER)
    c.text(8, 28, "USB AUDIO 2X2", LABEL_DIM)
    # The MIX switch at (147, 2) gets a recessed seat.
    c.inset(146, 1, MIX_W + 2, MIX_H + 2)
    c.text_centred(146 + MIX_W // 2 + 1, 24, "3/4 TO 1/2", LABEL_DIM)

    for name, sx, sy, maximum, scale in STRIPS:
        left = sx - 63 - 4
        right = sx - 20 + METER_W + 4
        brushed(c, left, sy - 22, right - left, 238, PANEL_LIGHT, sx)
        c.bevel(left, sy - 22, right - left, 238)
        c.text_centred((left + right) // 2, sy - 16, name, LABEL)
        fx, fy = sx - 52, sy
        draw_fader_slot(c, fx, fy, maximum, scale)
        for mx in (sx - 63, sx - 20):
            c.inset(mx - 1, sy + 7, METER_W + 2, METER_H + 2)
            meter_segments(c, mx, sy + 8, lit=False)
        c.text_centred(sx - 63 + METER_W // 2 + 1, sy + 8 + METER_H + 3, "L", LABEL_DIM)
        c.text_centred(sx - 20 + METER_W // 2 + 1, sy + 8 + METER_H + 3, "R", LABEL_DIM)
        # Read-out seat and the mute switch's seat.
        c.inset(sx - 58, sy + 166, 42, 16)
        c.inset(sx - 56, sy + 193, MUTE_W + 2, MUTE_H + 2)

    # The dB scales between the strips, each beside its own fader.
    for index, (name, sx, sy, maximum, scale) in enumerate(STRIPS):
        for level, label in scale:
            row = sy + thumb_centre_row(level, maximum) - HEIGHT // 2
            if index == 0:
                c.text_right(112, row, label, LABEL_DIM)
            else:
                c.text(118, row, label, LABEL_DIM)
    c.text_centred(117, 240, "DB", LABEL_DIM)
    return c


def draw_fader_thumb(hot):
    c = Canvas(THUMB_W, THUMB_H)
    c.vgradient(0, 0, THUMB_W, THUMB_H, (200, 204, 210), (92, 96, 102))
    c.bevel(0, 0, THUMB_W, THUMB_H, (235, 238, 242), (30, 32, 35))
    for row in (4, 12):
        c.fill(2, row, THUMB_W - 4, 1, (70, 74, 80))
    line = AMBER if hot else (20, 22, 24)
    c.fill(1, THUMB_H // 2, THUMB_W - 2, 1, line)
    if hot:
        c.fill(1, THUMB_H // 2 - 1, THUMB_W - 2, 1, mix(AMBER, (255, 255, 255), 0.4))
    return c


def draw_meter_bar(width=METER_W, height=METER_H):
    c = Canvas(width, height)
    if width == METER_W and height == METER_H:
        meter_segments(c, 0, 0, lit=True)
        return c
    for row in range(height):
        h = (height - row) / height
        color = (60, 220, 90) if h < 0.7 else (240, 210, 50) if h < 0.9 else (250, 60, 50)
        c.fill(0, row, width, 1, color if row % 3 != 2 else (0, 0, 0))
    return c


def draw_switch(width, height, label, lit_color, on):
    c = Canvas(width, height)
    top, bottom = ((70, 74, 80), (40, 43, 47)) if not on else ((90, 94, 100), (52, 55, 60))
    c.vgradient(0, 0, width, height, top, bottom)
    c.bevel(0, 0, width, height, (110, 116, 124), (12, 13, 15))
    led = lit_color if on else mix(lit_color, (0, 0, 0), 0.75)
    c.fill(3, 3, 4, height - 6, led)
    if on:
        for y in range(2, height - 2):
            c.blend(2, y, lit_color, 0.4)
            c.blend(7, y, lit_color, 0.4)
    c.text_centred(5 + width // 2, (height - HEIGHT) // 2, label, LABEL if on else LABEL_DIM)
    return c


def draw_routing_background():
    c = Canvas(262, 173)
    brushed(c, 0, 0, 262, 173, PANEL, 5)
    c.bevel(0, 0, 262, 173)
    # Ports as the patch-bay lays them out: origin (41, 52), source columns
    # at x, target columns at x + 39, a jack every 23 rows, 23 x 12 each.
    ports = [("IN", 41, 2, 0), ("WIN", 89, 4, 4), ("ASIO", 176, 4, 4)]
    for name, x, sources, targets in ports:
        c.text(x, 12, name, LABEL)
        columns = [(x, sources, "OUT")] + ([(x + 39, targets, "IN")] if targets else [])
        if name == "IN":
            columns = [(x, sources, "HW")]
        for cx, count, caption in columns:
            if count == 0:
                continue
            if not (name != "IN" and caption == "OUT"):  # the mute toggle sits there
                c.text(cx, 40, caption, LABEL_DIM)
            for k in range(count):
                top = 52 + 23 * k
                c.text_right(cx + 6, top + 3, str(k + 1), LABEL_DIM)
                c.disc(cx + 8 + 5, top + 4 + 5, 7, (10, 11, 12))
                c.ring(cx + 8 + 5, top + 4 + 5, 7, 1.2, EDGE_LIGHT)
    c.text(8, 150, "DRAG FROM A SOURCE TO AN INPUT", LABEL_DIM)
    return c


def draw_jack(color):
    c = Canvas(10, 10, (10, 11, 12))
    c.disc(5, 5, 4.6, color)
    c.disc(5, 5, 1.8, (10, 11, 12))
    c.disc(3.6, 3.4, 1.0, mix(color, (255, 255, 255), 0.6))
    return c


def draw_port_button(on):
    return draw_switch(25, 14, "M", (250, 60, 50), on)


def draw_vs_background():
    c = Canvas(24, 120)
    brushed(c, 0, 0, 24, 120, PANEL_LIGHT, 3)
    c.fill(10, 5, 4, 110, SLOT)
    for y in range(10, 115, 10):
        c.fill(3, y, 4, 1, LABEL_DIM)
        c.fill(17, y, 4, 1, LABEL_DIM)
    return c


def draw_vs_fill():
    c = draw_vs_background()
    c.fill(10, 5, 4, 110, AMBER)
    return c


def draw_vs_thumb(focused):
    c = Canvas(20, 11, KEY)
    for y in range(11):
        for x in range(20):
            if (x in (0, 19) and y in (0, 10)):
                continue
            c.set(x, y, mix((210, 214, 220), (90, 94, 100), y / 10))
    c.fill(2, 5, 16, 1, AMBER if focused else (20, 22, 24))
    return c


def draw_knob_face():
    c = Canvas(40, 40)
    brushed(c, 0, 0, 40, 40, PANEL, 9)
    for i in range(11):
        a = -2.3 + 4.6 * i / 10
        x = 20 + math.sin(a) * 18
        y = 20 - math.cos(a) * 18
        c.disc(x, y, 0.9, LABEL_DIM)
    c.disc(20, 20, 14, (16, 17, 19))
    c.disc(20, 20, 13, (70, 74, 80))
    c.disc(19, 19, 11, (96, 100, 106))
    return c


def draw_knob_pointer(focused):
    c = Canvas(6, 6, (96, 100, 106))
    c.disc(3, 3, 2.6, AMBER if focused else (230, 232, 236))
    return c


def draw_round(lit):
    c = Canvas(48, 48)
    brushed(c, 0, 0, 48, 48, PANEL, 11)
    c.disc(24, 24, 22, (16, 17, 19))
    c.disc(24, 24, 21, (120, 124, 130) if lit else (72, 76, 82))
    if lit:
        c.ring(24, 24, 17, 2, AMBER)
    return c


def draw_led(color):
    c = Canvas(16, 16, PANEL)
    c.disc(8, 8, 6.5, (10, 11, 12))
    c.disc(8, 8, 5.5, color)
    c.disc(6.5, 6, 1.6, mix(color, (255, 255, 255), 0.6))
    return c


def draw_about():
    c = Canvas(240, 120)
    brushed(c, 0, 0, 240, 120, PANEL, 13)
    c.bevel(0, 0, 240, 120)
    c.text(16, 16, "Q57MZ", LABEL, 3)
    c.fill(16, 42, 84, 1, AMBER)
    c.text(16, 52, "USB AUDIO INTERFACE 2X2", LABEL_DIM)
    c.text(16, 66, "CONTROL PANEL", LABEL_DIM)
    return c


def draw_image_button(pressed):
    c = Canvas(48, 20)
    top, bottom = ((100, 104, 110), (50, 53, 58))
    if pressed:
        top, bottom = bottom, top
    c.vgradient(0, 0, 48, 20, top, bottom)
    c.bevel(0, 0, 48, 20, *(((12, 13, 15), (120, 126, 134)) if pressed else
                             ((120, 126, 134), (12, 13, 15))))
    c.text_centred(24 + (1 if pressed else 0), 7 if pressed else 6, "OK", LABEL)
    return c


ARTWORK = {
    "IDB_BAK_REV_A": draw_background,
    "IDB_FADER_OFF": lambda: draw_fader_thumb(False),
    "IDB_FADER_ON": lambda: draw_fader_thumb(True),
    "IDB_PEAK": draw_meter_bar,
    "IDB_FADER_METER": lambda: draw_meter_bar(2, 145),
    "IDB_PEAK_BAR": lambda: draw_meter_bar(4, 100),
    "IDB_IN_MUTE_ON": lambda: draw_switch(MUTE_W, MUTE_H, "MUTE", (250, 60, 50), True),
    "IDB_IN_MUTE_OFF": lambda: draw_switch(MUTE_W, MUTE_H, "MUTE", (250, 60, 50), False),
    "IDB_MIX_ON": lambda: draw_switch(MIX_W, MIX_H, "MIX 3/4", (60, 220, 90), True),
    "IDB_MIX_OFF": lambda: draw_switch(MIX_W, MIX_H, "MIX 3/4", (60, 220, 90), False),
    "VR_F_VIRTUAL": draw_routing_background,
    "VR_JAK_N": lambda: draw_jack((235, 60, 50)),
    "VR_JAK_F": lambda: draw_jack((60, 120, 240)),
    "VR_BTN_F": lambda: draw_port_button(True),
    "VR_BTN_N": lambda: draw_port_button(False),
    "IDB_VS_BACK": draw_vs_background,
    "IDB_VS_FILL": draw_vs_fill,
    "IDB_VS_THUMB": lambda: draw_vs_thumb(False),
    "IDB_VS_THUMB_F": lambda: draw_vs_thumb(True),
    "IDB_KNOB_FACE": draw_knob_face,
    "IDB_KNOB_PTR": lambda: draw_knob_pointer(False),
    "IDB_KNOB_PTR_F": lambda: draw_knob_pointer(True),
    "IDB_ROUND_BACK": lambda: draw_round(False),
    "IDB_ROUND_FACE": lambda: draw_round(True),
    "IDB_STATE_0": lambda: draw_led((40, 42, 46)),
    "IDB_STATE_1": lambda: draw_led((60, 220, 90)),
    "IDB_STATE_2": lambda: draw_led((240, 180, 40)),
    "IDB_STATE_3": lambda: draw_led((250, 60, 50)),
    "IDB_IMGBTN_N": lambda: draw_image_button(False),
    "IDB_IMGBTN_P": lambda: draw_image_button(True),
    "ABOUT_BMP": draw_about,
}


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_artwork.py OUTPUT_DIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, draw in ARTWORK.items():
        draw().save(os.path.join(out, name.lower() + ".bmp"))
    with open(os.path.join(out, "controls.rc"), "w", newline="\n") as rc:
        rc.write("// The control panel's bitmaps, drawn by tools/artwork/make_artwork.py.\n")
        for name in ARTWORK:
            rc.write(f'{name} BITMAP "{name.lower()}.bmp"\n')


if __name__ == "__main__":
    main()
