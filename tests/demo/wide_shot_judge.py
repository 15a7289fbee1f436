#!/usr/bin/env python3
"""Judges a present shot of a native-wide frame against the wide surface it was presented from.

  wide_shot_judge.py SHOT.png WIDE.rgb WIDTH HEIGHT

WIDE.rgb holds the wide surface's displayed rows (WIDTH x HEIGHT, RGB, top row first), margins included. The
present quad fits a 16:9 rectangle into the window (whole width when the window is 16:9 or taller, else whole
height, centred) and samples the picture nearest, texel coordinates running from 0.5 to size - 0.5 across the
rectangle; a window pixel that lands within a hair of a texel edge may show either neighbour. Outside the
rectangle the window is black. Prints the number of window pixels that break these rules, then up to eight of
them.
"""
import sys

import numpy as np
from PIL import Image


def texels(n, size):
    """The two candidate source texels of each of n output pixels over size texels."""
    t = 0.5 + (np.arange(n) + 0.5) / n * (size - 1)
    base = np.floor(t).astype(np.int64)
    f = t - base
    lo = np.where(f < 1e-3, np.maximum(base - 1, 0), base)
    hi = np.where(f > 1 - 1e-3, np.minimum(base + 1, size - 1), base)
    return lo, hi


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    shot = np.asarray(Image.open(argv[1]).convert("RGB"), dtype=np.int16)
    w, h = int(argv[3]), int(argv[4])
    wide = np.fromfile(argv[2], dtype=np.uint8)
    if wide.size != w * h * 3:
        print(-1)
        print("the wide picture holds %d bytes, not %d" % (wide.size, w * h * 3))
        return 0
    wide = wide.reshape(h, w, 3).astype(np.int16)
    sh, sw = shot.shape[0], shot.shape[1]
    ow, oh = sw, sw * 9 // 16
    ox = oy = 0
    if oh > sh:
        oh, ow = sh, sh * 16 // 9
        ox = (sw - ow) // 2
    else:
        oy = (sh - oh) // 2
    bad = np.zeros((sh, sw), dtype=bool)
    inside = np.zeros((sh, sw), dtype=bool)
    inside[oy:oy + oh, ox:ox + ow] = True
    bad |= ~inside & (shot.max(axis=2) != 0)
    v0, v1 = texels(oh, h)
    u0, u1 = texels(ow, w)
    area = shot[oy:oy + oh, ox:ox + ow]
    ok = np.zeros((oh, ow), dtype=bool)
    for v in (v0, v1):
        for u in (u0, u1):
            ok |= np.all(wide[v][:, u] == area, axis=2)
    bad[oy:oy + oh, ox:ox + ow] = ~ok
    ys, xs = np.nonzero(bad)
    print(len(ys))
    for y, x in list(zip(ys, xs))[:8]:
        print("window pixel %d,%d shows %s" % (x, y, tuple(int(c) for c in shot[y, x])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
