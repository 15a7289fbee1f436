"""What a level switch must leave in the full-VRAM surface, as numpy computes it from the surface before.

Arguments: old.rgba old_level new.rgba new_level x y w h (the one retained rectangle, native units).
Inside the rectangle each new texel takes the old texel at the same place of its native pixel's block
(nearest); elsewhere every texel of a native pixel's block takes the block's top-left old texel (the native
copy). Prints the number of texels that differ, then the first one."""
import sys

import numpy as np


def main():
    old_path, old_level, new_path, new_level, x, y, w, h = sys.argv[1:9]
    old_level, new_level = int(old_level), int(new_level)
    x, y, w, h = int(x), int(y), int(w), int(h)
    old = np.fromfile(old_path, dtype=np.uint8).reshape(512 * old_level, 1024 * old_level, 4)
    new = np.fromfile(new_path, dtype=np.uint8).reshape(512 * new_level, 1024 * new_level, 4)
    qy, qx = np.mgrid[0 : 512 * new_level, 0 : 1024 * new_level]
    by, bx = qy // new_level, qx // new_level
    ry, rx = qy % new_level, qx % new_level
    want = old[by * old_level, bx * old_level]
    inside = (bx >= x) & (bx < x + w) & (by >= y) & (by < y + h)
    detail = old[by * old_level + ry * old_level // new_level, bx * old_level + rx * old_level // new_level]
    want = np.where(inside[..., None], detail, want)
    bad = np.argwhere(np.any(want != new, axis=2))
    print(len(bad))
    if len(bad):
        r, c = bad[0]
        print(f"texel {c},{r}: {list(new[r, c])} for {list(want[r, c])}")


main()
