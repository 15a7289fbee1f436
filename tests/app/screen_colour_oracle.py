"""Screen-colour tables computed with numpy, as an outside check of the C++ tables.

usage: screen_colour_oracle.py MODEL STRENGTH GAMUT OUT   (writes 32768 RGB triples)
"""
import sys

import numpy as np

WHITE = (0.3127, 0.329)
SRGB = [(0.64, 0.33), (0.30, 0.60), (0.15, 0.06)]
WIDE = [(0.68, 0.32), (0.265, 0.69), (0.15, 0.06)]
CRT = [(0.63, 0.34), (0.31, 0.595), (0.155, 0.07)]
TRINITRON = [(0.625, 0.34), (0.28, 0.595), (0.155, 0.07)]


def to_xyz(primaries):
    m = np.array([[x / y, 1.0, (1.0 - x - y) / y] for x, y in primaries]).T
    w = np.array([WHITE[0] / WHITE[1], 1.0, (1.0 - WHITE[0] - WHITE[1]) / WHITE[1]])
    return m * np.linalg.solve(m, w)


def main():
    model, strength, gamut, out = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    primaries, gain, lift, default, per = {
        1: (CRT, 0.92, 0.004, 0.0, 0.4),
        2: (CRT, 0.90, 0.012, 0.25, 0.4),
        3: (TRINITRON, 0.95, 0.002, 0.0, 0.0),
    }[model]
    s = default if strength < 0 else min(strength, 1.0)
    exponent = 2.35 if model == 3 else 2.4 + per * s
    matrix = np.linalg.inv(to_xyz(WIDE if gamut == 1 else SRGB)) @ to_xyz(primaries)
    c = np.arange(32768)
    channels = np.stack([(c >> (5 * i)) & 31 for i in range(3)], axis=1) / 31.0
    linear = np.minimum(channels ** exponent * gain, 1.0)
    v = np.clip(linear @ matrix.T, 0.0, 1.0) * (1.0 - lift) + lift
    v = np.where(v <= 0.0031308, 12.92 * v, 1.055 * np.power(v, 1.0 / 2.4) - 0.055)
    table = np.floor(np.clip(v, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)
    with open(out, "wb") as f:
        f.write(table.tobytes())


if __name__ == "__main__":
    main()
