"""Judges the OpenGL renderer's dithering with numpy, from the 4 x 4 matrix and the colour basis.

Usage: dither_judge.py WORDS.raw X0 Y0 W H SCALE MODE ACCURATE
WORDS holds the VRAM words read back from (X0, Y0), W x H, rows top first, little-endian. The block of 8 columns
b (from X0) was drawn as shaded triangles whose vertices all carry the 15-bit colour (b, 31 - b, 7b mod 32). The
read-back takes each VRAM pixel's top-left sample at SCALE. MODE 1 dithers on the native VRAM grid, 2 on the
output pixel grid; ACCURATE 1 keeps VRAM's 5-bit k at 8k/255 rather than k/31 (the read-back is the same). Exits 0 when every word is the model's,
else prints how many differ and the first of them.
"""
import sys

import numpy as np

MATRIX = np.array([[-4, 0, -3, 1], [2, -2, 3, -1], [-3, 1, -4, 0], [3, -1, 2, -2]], dtype=np.float64)


def main():
    path = sys.argv[1]
    x0, y0, w, h, scale, mode, accurate = (int(a) for a in sys.argv[2:9])
    words = np.fromfile(path, dtype="<u2").reshape(h, w)
    xs = x0 + np.arange(w)
    ys = y0 + np.arange(h)
    block = (np.arange(w) // 8)[None, :].repeat(h, axis=0)
    k = np.stack([block, 31 - block, (7 * block) % 32], axis=-1).astype(np.float64)
    # A 15-bit colour reaches the programs as the console's 8-bit one (k << 3), whatever the basis VRAM keeps.
    value = k * 8.0
    # The matrix position: the native pixel's, or the output pixel's that the read-back samples.
    px = (xs * scale if mode == 2 else xs) & 3
    py = (ys * scale if mode == 2 else ys) & 3
    d = MATRIX[py[:, None], px[None, :]][..., None]
    expect = np.clip(np.floor((value + d) / 8.0), 0, 31).astype(np.uint16)
    model = expect[..., 0] | (expect[..., 1] << 5) | (expect[..., 2] << 10)
    got = words & 0x7FFF
    bad = np.argwhere(got != model)
    if bad.size == 0:
        return 0
    y, x = bad[0]
    print(f"{len(bad)} of {w * h} words differ; first at ({x0 + x}, {y0 + y}): got {got[y, x]:#06x}, "
          f"model {model[y, x]:#06x}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
