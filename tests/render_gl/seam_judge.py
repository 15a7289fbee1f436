#!/usr/bin/env python3
"""Judges seam closing of precise triangles with numpy, from the triangle's geometry alone.

Input lines (whitespace separated):
  expand x0 y0 x1 y1 x2 y2 width moved nx0 ny0 nx1 ny1 nx2 ny2 l00 l01 l02 l10 l11 l12 l20 l21 l22
  reinterp l00..l22 w0 w1 w2 a0 a1 a2 r0 r1 r2     (w all 0: unweighted)
Prints each disagreement and exits 1 when there is one.
"""
import sys

import numpy as np


def expand_case(v, bad):
    p = np.array(v[0:6], dtype=np.float64).reshape(3, 2)
    width, moved = v[6], int(v[7])
    new = np.array(v[8:14], dtype=np.float64).reshape(3, 2)
    lam = np.array(v[14:23], dtype=np.float64).reshape(3, 3)
    area = np.cross(p[1] - p[0], p[2] - p[0])
    if abs(area) < 1e-4 or width <= 0:
        if moved:
            bad.append(f"moved a degenerate or zero-width triangle: {v[:7]}")
        return
    if not moved:
        bad.append(f"did not move {v[:7]}")
        return
    # Outward unit normals of the old edges.
    normals = []
    for i in range(3):
        e = p[(i + 1) % 3] - p[i]
        n = np.array([e[1], -e[0]]) / np.linalg.norm(e)
        if area < 0:
            n = -n
        normals.append(n)
    for k in range(3):
        a, b = normals[(k + 2) % 3], normals[k]
        if 1.0 + a @ b >= 0.25:
            # Both edges through the corner moved outward by exactly the width.
            for n, i in ((a, (k + 2) % 3), (b, k)):
                shift = (new[k] - p[i]) @ n
                if abs(shift - width) > 1e-3 * max(1.0, width):
                    bad.append(f"corner {k} of {v[:7]}: edge {i} moved by {shift}, not {width}")
        # Barycentric coordinates of the new corner in the old triangle, by a linear solve.
        m = np.array([[p[0][0], p[1][0], p[2][0]], [p[0][1], p[1][1], p[2][1]], [1.0, 1.0, 1.0]])
        want = np.linalg.solve(m, np.array([new[k][0], new[k][1], 1.0]))
        if np.max(np.abs(want - lam[k])) > 1e-3:
            bad.append(f"corner {k} of {v[:7]}: weights {lam[k]} not {want}")


def reinterp_case(v, bad):
    lam = np.array(v[0:9], dtype=np.float64).reshape(3, 3)
    w = np.array(v[9:12], dtype=np.float64)
    a = np.array(v[12:15], dtype=np.float64)
    got = np.array(v[15:18], dtype=np.float64)
    if np.all(w == 0):
        want = lam @ a
    else:
        den = lam @ w
        want = np.where(den > 1e-12, (lam @ (w * a)) / np.where(den > 1e-12, den, 1.0), lam @ a)
    if np.max(np.abs(want - got)) > 1e-3 * max(1.0, np.max(np.abs(want))):
        bad.append(f"reinterpolated {got} not {want} (weights {w})")


def main():
    bad = []
    count = 0
    with open(sys.argv[1]) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            values = [float(x) for x in parts[1:]]
            if parts[0] == "expand":
                expand_case(values, bad)
            else:
                reinterp_case(values, bad)
            count += 1
    for b in bad[:20]:
        print(b)
    print(f"{count} cases, {len(bad)} disagreements")
    return 1 if bad or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
