#!/usr/bin/env python3
"""Outside judge of a save-state menu picture: Pillow reads the PNG, the SHA-256 of its RGB pixels must equal the
one the program computed, and numpy checks the fixed positions of the layout on the picture scaled back to
640 x 480.

Usage: osd_menu_judge.py PNG RGB_SHA256 SELECTED_SLOT SCALE
"""
import hashlib
import sys

import numpy as np
from PIL import Image

BACKGROUND = 0x0F1118
BAND = 0x171B25
ACCENT = 0xFFD24D
RANGE = 0x7F8796
LABEL = 0xE2E5EB
TILE_OUTLINE = 0x303746
EMPTY_FILL = 0x242A35
EMPTY_OUTLINE = 0x3A4352
EMPTY_TEXT = 0x707887
HINT = 0xB8BDC8
CROSS = 0x5FA8FF
CIRCLE = 0xFF6B6B

GLYPH_A = [0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00]
GLYPH_0 = [0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00]


def fail(msg):
    print("osd_menu_judge: " + msg, file=sys.stderr)
    sys.exit(1)


def rgb(c):
    return np.array([(c >> 16) & 255, (c >> 8) & 255, c & 255], dtype=np.uint8)


def check_glyph(img, x, y, glyph, ink, scale, what):
    for r in range(8):
        for k in range(8):
            on = (glyph[r] >> k) & 1
            for dy in range(scale):
                for dx in range(scale):
                    px = img[y + scale * r + dy, x + scale * k + dx]
                    if on and not np.array_equal(px, rgb(ink)):
                        fail("%s: pixel (%d, %d) not inked" % (what, x + scale * k + dx, y + scale * r + dy))
                    if not on and np.array_equal(px, rgb(ink)):
                        fail("%s: pixel (%d, %d) inked" % (what, x + scale * k + dx, y + scale * r + dy))


def main():
    path, want, selected, scale = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    im = Image.open(path)
    if im.mode != "RGB":
        fail("mode %s" % im.mode)
    data = im.tobytes()
    got = hashlib.sha256(data).hexdigest()
    if got != want:
        fail("RGB SHA-256 %s, expected %s" % (got, want))
    full = np.asarray(im)
    if full.shape != (480 * scale, 640 * scale, 3):
        fail("size %s" % (full.shape,))
    img = full[::scale, ::scale]

    # The title's "A" at (40, 14), scale 2, in the accent colour over the band.
    check_glyph(img, 40, 14, GLYPH_A, ACCENT, 2, "title A")
    first = min(max(selected, 1), 10) - 1
    # "0" of the first tile's "SLOT %02d": the first shown slot is below 10 in every golden.
    label_ink = ACCENT if first == selected else LABEL
    if first + 1 < 10:
        check_glyph(img, 86, 76, GLYPH_0, label_ink, 1, "SLOT 0x")
    # The range text: its "0" sits at the first or second character.
    zero_at = 24 if first + 1 < 10 else 32
    check_glyph(img, zero_at, 42, GLYPH_0, RANGE, 1, "range text")
    # Column 0: the header band rows 0..45 (the range text starts at column 24), the body, the footer band.
    col = img[:, 0]
    for y in range(480):
        want_c = BAND if (y <= 45 or y >= 410) else BACKGROUND
        if not np.array_equal(col[y], rgb(want_c)):
            fail("column 0 row %d" % y)
    # The selected tile's outline in the accent colour; the others in the tile outline colour.
    for k in range(3):
        y = 58 + 114 * k
        ink = ACCENT if first + k == selected else TILE_OUTLINE
        for x in (28, 28 + 583):
            if not all(np.array_equal(img[r, x], rgb(ink)) for r in range(y, y + 108)):
                fail("tile %d side at %d" % (k, x))
        for r in (y, y + 107):
            if not all(np.array_equal(img[r, c], rgb(ink)) for c in range(28, 28 + 584)):
                fail("tile %d edge at row %d" % (k, r))
    # Slots without a thumbnail: the empty box with "NEW" (slots 0, 2, 3, 6, 7, 8, 10, 11 in the goldens).
    for k in range(3):
        slot = first + k
        if slot in (1, 4, 5, 9):
            continue
        top = 61 + 114 * k
        if not np.array_equal(img[top, 146], rgb(EMPTY_OUTLINE)) or not np.array_equal(img[top + 1, 147], rgb(EMPTY_FILL)):
            fail("slot %d empty box" % slot)
        box = img[104 + 114 * k:112 + 114 * k, 197:221]
        if not (box == rgb(EMPTY_TEXT)).all(axis=2).any():
            fail("slot %d NEW text" % slot)
    # "F7 MENU" at (432, 18) in the hint colour.
    if not (img[18:26, 432:488] == rgb(HINT)).all(axis=2).any():
        fail("menu key text")
    # The cross icon at x 132 and the circle icon at x 328, by their masks.
    for r in range(12):
        for c in range(12):
            on = abs(c - r) <= 1 or abs(c + r - 11) <= 1
            if on != np.array_equal(img[427 + r, 135 + c], rgb(CROSS)):
                fail("cross icon at (%d, %d)" % (135 + c, 427 + r))
    for dy in range(-8, 9):
        for dx in range(-8, 9):
            d = dx * dx + dy * dy
            px = img[433 + dy, 337 + dx]
            if d <= 25 and not np.array_equal(px, rgb(BAND)):
                fail("circle inside at (%d, %d)" % (dx, dy))
            if 26 <= d <= 64 and not np.array_equal(px, rgb(CIRCLE)):
                fail("circle ring at (%d, %d)" % (dx, dy))


if __name__ == "__main__":
    main()
