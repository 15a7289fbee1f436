"""Judges a generated frame's depth map and class picture against a model of their rules.

Arguments: the scene (one line per journal entry of the warped frame "a" and the other frame "b", a "views"
line and a "moved" line), the depth map as raw float32 RGBA (2w x 2h, rows from the bottom as GL reads them),
the class picture as raw RGBA8 (w x h), w and h. The model rasterises every entry in the order the rules add
them and compares each depth-map texel whose centre lies clear of every edge; every pixel of the class picture
must show the class of the depth-map texel it reads.
"""
import sys

import numpy as np


def edge_distance(px, py, ax, ay, bx, by):
    ex, ey = bx - ax, by - ay
    length = np.hypot(ex, ey)
    return np.abs((px - ax) * ey - (py - ay) * ex) / max(length, 1e-9)


def main():
    scene_path, depth_path, picture_path, w, h = sys.argv[1:6]
    w, h = int(w), int(h)
    zw, zh = 2 * w, 2 * h
    entries, views, moved = [], [], []
    for line in open(scene_path):
        f = line.split()
        if not f:
            continue
        if f[0] == "views":
            n = int(f[1])
            views = [tuple(float(v) for v in f[2 + 5 * i : 7 + 5 * i]) for i in range(n)]
        elif f[0] == "moved":
            moved = [int(v) for v in f[1:]]
        elif f[1] == "rect":
            entries.append((f[0], "rect", [int(v) for v in f[2:6]]))
        else:
            v = [float(x) for x in f[2:]]
            verts = [v[9 * k : 9 * k + 9] for k in range(3)]  # x y X Y z H key kind view
            entries.append((f[0], "tri", (verts, v[27:31])))
    areas = [(r[2] - r[0]) * (r[3] - r[1]) for r in views]
    limit = 0.15 * max(areas) if areas else 0.0
    # Each view's mean projection distance over its camera-placed vertices (1 when there are none).
    hsum, hcount = [0.0] * 4, [0] * 4
    for who, kind, data in entries:
        if who != "a" or kind != "tri":
            continue
        for x, y, X, Y, z, H, key, k, view in data[0]:
            if int(k) == 1 and 0 <= int(view) <= 3 and z >= 1 and H > 0:
                hsum[int(view)] += H
                hcount[int(view)] += 1
    uview_z = [hsum[v] / hcount[v] if hcount[v] else 1.0 for v in range(4)]

    prims = []  # (xs, ys, inverse depths, class, view)
    tri_index = 0

    def rect_prim(r):
        x, y, rw, rh = r
        xs0, ys0, xs1, ys1 = 2 * x, 2 * y, 2 * (x + rw), 2 * (y + rh)
        prims.append(([xs0, xs1, xs0], [ys0, ys0, ys1], [0, 0, 0], 0, 0))
        prims.append(([xs1, xs1, xs0], [ys0, ys1, ys1], [0, 0, 0], 0, 0))

    for who, kind, data in entries:
        if who != "a":
            continue
        if kind == "rect":
            rect_prim(data)
            continue
        verts, _ = data
        keyed = any(int(v[6]) != 0 for v in verts)
        usable = [(int(v[7]) == 1 or int(v[7]) == 2) and v[4] >= 1 for v in verts]
        first = [int(v[8]) for v, u in zip(verts, usable) if u]
        view = first[0] if first else None
        xs = [2 * v[0] for v in verts]
        ys = [2 * v[1] for v in verts]
        same = all(u and int(v[8]) == view for v, u in zip(verts, usable))
        if (same and view is not None and view <= 3 and view < len(views) and uview_z[view] != 0
                and views[view][4] != 0 and areas[view] >= limit):
            prims.append((xs, ys, [1.0 / v[4] for v in verts], 1, view))
        else:
            small = view is not None and view <= 3 and view < len(views) and areas[view] < limit
            cls = 2
            if not keyed or small:
                cls = 3 if moved[tri_index] else 0
            prims.append((xs, ys, [0, 0, 0], cls, 0))
        tri_index += 1
    for who in ("a", "b"):
        tri_index = 0
        for w_, kind, data in entries:
            if w_ != who:
                continue
            if kind == "rect":
                if data[2] <= 160 and data[3] <= 120:
                    rect_prim(data)
                continue
            verts, rect = data
            keyed = any(int(v[6]) != 0 for v in verts)
            xs = [v[0] for v in verts]
            ys = [v[1] for v in verts]
            vw, vh = rect[2] - rect[0], rect[3] - rect[1]
            small_box = not keyed and max(xs) - min(xs) <= 160 and max(ys) - min(ys) <= 120
            small_view = vw > 0 and vh > 0 and vw * vh < limit
            skip = who == "a" and not keyed and moved[tri_index]
            tri_index += 1
            if (small_box or small_view) and not skip:
                prims.append(([2 * x for x in xs], [2 * y for y in ys], [0, 0, 0], 0, 0))

    model = np.zeros((zh, zw, 4), np.float64)
    near_edge = np.zeros((zh, zw), bool)
    py, px = np.mgrid[0:zh, 0:zw] + 0.5
    for xs, ys, inv, cls, view in prims:
        (x0, x1, x2), (y0, y1, y2) = xs, ys
        area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)
        if area == 0:
            continue
        l1 = ((px - x0) * (y2 - y0) - (x2 - x0) * (py - y0)) / area
        l2 = ((x1 - x0) * (py - y0) - (px - x0) * (y1 - y0)) / area
        l0 = 1 - l1 - l2
        inside = (l0 >= 0) & (l1 >= 0) & (l2 >= 0)
        value = l0 * inv[0] + l1 * inv[1] + l2 * inv[2]
        model[inside] = np.stack([value[inside], np.full(inside.sum(), cls), np.full(inside.sum(), view),
                                  np.ones(inside.sum())], axis=-1)
        for (ax, ay), (bx, by) in (((x0, y0), (x1, y1)), ((x1, y1), (x2, y2)), ((x2, y2), (x0, y0))):
            d = edge_distance(px, py, ax, ay, bx, by)
            on_segment = ((px - ax) * (bx - ax) + (py - ay) * (by - ay) >= -1) & (
                (px - bx) * (ax - bx) + (py - by) * (ay - by) >= -1)
            near_edge |= (d < 0.75) & on_segment
    got = np.fromfile(depth_path, np.float32).reshape(zh, zw, 4).astype(np.float64)
    judged = ~near_edge
    bad = judged & ((np.abs(got[..., 0] - model[..., 0]) > 1e-5 * np.maximum(np.abs(model[..., 0]), 1e-3))
                    | (got[..., 1] != model[..., 1]) | (got[..., 2] != model[..., 2]) | (got[..., 3] != model[..., 3]))
    if bad.any():
        ys_, xs_ = np.nonzero(bad)
        print("depth map differs at %d texels, first (%d, %d): got %s model %s" %
              (bad.sum(), xs_[0], ys_[0], got[ys_[0], xs_[0]], model[ys_[0], xs_[0]]))
        return 1
    seen = sorted(set(int(c) for c in model[judged][:, 1]))
    # The composite reads texel (2x + 1, 2y + 1) for pixel (x, y).
    cls = got[1::2, 1::2, 1].astype(int)
    colours = {0: (255, 0, 128), 1: (0, 0, 0), 2: (255, 255, 0), 3: (255, 0, 255)}
    want = np.zeros((h, w, 3), int)
    for c, rgb in colours.items():
        want[cls == c] = rgb
    picture = np.fromfile(picture_path, np.uint8).reshape(h, w, 4)[..., :3].astype(int)
    wrong = np.abs(picture - want).max(axis=-1) > 1
    if wrong.any():
        ys_, xs_ = np.nonzero(wrong)
        print("class picture differs at %d pixels, first (%d, %d): got %s want %s" %
              (wrong.sum(), xs_[0], ys_[0], picture[ys_[0], xs_[0]], want[ys_[0], xs_[0]]))
        return 1
    print("classes %s seen; %d of %d texels judged" % (" ".join(str(c) for c in seen), judged.sum(), zw * zh))
    return 0


if __name__ == "__main__":
    sys.exit(main())
