#!/usr/bin/python3
"""Judges the shadow mixer's figures with numpy.

  shadow_judge.py blocks FILE   FILE holds blocks of 1024 x 4 little-endian float32 (exact left, exact right,
                                shadow left, shadow right smoothed levels); prints per block "corr ratio"
  shadow_judge.py cubic FILE    FILE holds records of 4 int16 samples and a float32 phase; prints one value a line
"""
import sys

import numpy as np


def blocks(path):
    data = np.fromfile(path, dtype="<f4").astype(np.float64).reshape(-1, 1024, 4)
    for b in data:
        exact, shadow = b[:, 0:2], b[:, 2:4]
        c = exact.mean()
        ratio = shadow.mean() / c
        centred = exact - exact.mean(axis=0)
        if (centred ** 2).sum() / 1024 <= 1e-10:
            corr = 1.0
        else:
            best = None
            for lag in range(0, 57, 2):
                values = []
                for ch in range(2):
                    e = exact[56:1024, ch]
                    s = shadow[56 - lag:1024 - lag, ch]
                    if e.var() > 1e-12 and s.var() > 1e-12:
                        values.append(np.corrcoef(e, s)[0, 1])
                if values:
                    v = float(np.mean(values))
                    best = v if best is None else max(best, v)
            corr = 0.0 if best is None else best
        print("%.9f %.9f" % (corr, ratio))


def cubic(path):
    rec = np.dtype([("y", "<i2", 4), ("t", "<f4")])
    data = np.fromfile(path, dtype=rec)
    y = data["y"].astype(np.float64)
    t = data["t"].astype(np.float64)
    y0, y1, y2, y3 = y[:, 0], y[:, 1], y[:, 2], y[:, 3]
    value = (((-0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3) * t + (y0 - 2.5 * y1 + 2 * y2 - 0.5 * y3)) * t
             + (-0.5 * y0 + 0.5 * y2)) * t + y1
    for v in value:
        print("%.6f" % v)


if __name__ == "__main__":
    {"blocks": blocks, "cubic": cubic}[sys.argv[1]](sys.argv[2])
