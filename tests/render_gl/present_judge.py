"""Judges the present program's output with numpy, from the formulas of the filters themselves.

Usage: present_judge.py MODE SOURCE.raw SW SH WINDOW.raw WW WH [PARAMS...]
SOURCE and WINDOW are 8-bit RGB, rows top first. Exits 0 when every channel is within the mode's tolerance,
else prints the worst difference and where it is.
"""
import sys

import numpy as np


def load(path, w, h):
    return np.fromfile(path, dtype=np.uint8).reshape(h, w, 3).astype(np.float64) / 255.0


def clamp_index(i, n):
    return np.clip(i, 0, n - 1)


def bilinear(src, x, y):
    # Linear filtering at texel coordinates (x, y) (texel centres at k + 0.5), clamped to the edge.
    sh, sw = src.shape[:2]
    x0, y0 = np.floor(x - 0.5), np.floor(y - 0.5)
    fx, fy = (x - 0.5 - x0)[None, :, None], (y - 0.5 - y0)[:, None, None]
    x0, y0 = x0.astype(int), y0.astype(int)
    c0, c1 = clamp_index(x0, sw), clamp_index(x0 + 1, sw)
    r0, r1 = clamp_index(y0, sh), clamp_index(y0 + 1, sh)
    top = src[r0][:, c0] * (1 - fx) + src[r0][:, c1] * fx
    bottom = src[r1][:, c0] * (1 - fx) + src[r1][:, c1] * fx
    return top * (1 - fy) + bottom * fy


def area(src, ww, wh):
    # The area resolve over the whole source: n x n linear samples spaced fp / n around each output pixel's
    # centre, fp being the footprint in source texels, clamped to the half-texel-inset box.
    sh, sw = src.shape[:2]
    cx = 0.5 + (np.arange(ww) + 0.5) / ww * (sw - 1)
    cy = 0.5 + (np.arange(wh) + 0.5) / wh * (sh - 1)
    fpx, fpy = sw / ww, sh / wh
    nx, ny = int(min(max(np.ceil(fpx / 2), 1), 8)), int(min(max(np.ceil(fpy / 2), 1), 8))
    out = np.zeros((wh, ww, 3))
    for j in range(ny):
        y = np.clip(cy + ((j + 0.5) / ny - 0.5) * fpy, 0.5, sh - 0.5)
        for i in range(nx):
            x = np.clip(cx + ((i + 0.5) / nx - 0.5) * fpx, 0.5, sw - 0.5)
            out += bilinear(src, x, y)
    return out / (nx * ny)


def catmull_rom(src, ww, wh):
    sh, sw = src.shape[:2]

    def weights(f):
        return np.stack([
            f * (-0.5 + f * (1.0 - 0.5 * f)),
            1.0 + f * f * (-2.5 + 1.5 * f),
            f * (0.5 + f * (2.0 - 1.5 * f)),
            f * f * (-0.5 + 0.5 * f),
        ])

    # Texture coordinates of the output pixel centres with the half-texel inset of the present.
    u = 0.5 / sw + (np.arange(ww) + 0.5) / ww * (1.0 - 1.0 / sw)
    v = 0.5 / sh + (np.arange(wh) + 0.5) / wh * (1.0 - 1.0 / sh)
    px, py = u * sw - 0.5, v * sh - 0.5
    cx, cy = np.floor(px), np.floor(py)
    wx, wy = weights(px - cx), weights(py - cy)
    out = np.zeros((wh, ww, 3))
    for j in range(4):
        rows = clamp_index(cy.astype(int) - 1 + j, sh)
        for i in range(4):
            cols = clamp_index(cx.astype(int) - 1 + i, sw)
            out += src[rows][:, cols] * (wy[j][:, None, None] * wx[i][None, :, None])
    return np.clip(out, 0.0, 1.0)


def chroma(src, ww, wh):
    sh, sw = src.shape[:2]
    y = src @ np.array([0.299, 0.587, 0.114])
    cb = (src[..., 2] - y) * 0.564
    cr = (src[..., 0] - y) * 0.713
    scb, scr = np.zeros_like(cb), np.zeros_like(cr)
    for j in (-1, 0, 1):
        for i in (-1, 0, 1):
            w = (2 - abs(i)) * (2 - abs(j)) / 16.0
            rows = clamp_index(np.arange(sh) + j, sh)
            cols = clamp_index(np.arange(sw) + i, sw)
            scb += cb[rows][:, cols] * w
            scr += cr[rows][:, cols] * w
    rgb = np.stack([y + 1.402 * scr, y - 0.344136 * scb - 0.714136 * scr, y + 1.772 * scb], axis=-1)
    return np.clip(rgb, 0.0, 1.0)


def scanlines_gamma(src, ww, wh, strength, gamma):
    sh, sw = src.shape[:2]
    v = 0.5 / sh + (np.arange(wh) + 0.5) / wh * (1.0 - 1.0 / sh)
    u = 0.5 / sw + (np.arange(ww) + 0.5) / ww * (1.0 - 1.0 / sw)
    picked = src[np.floor(v * sh).astype(int)][:, np.floor(u * sw).astype(int)]
    gate = min(max(wh / sh - 1.0, 0.0), 1.0)
    factor = 1.0 - strength * gate * (1.0 - np.sin(np.pi * np.modf(v * sh)[0]))
    return np.maximum(picked * factor[:, None, None], 0.0) ** (1.0 / gamma)


def srgb_linear(src, ww, wh, gamma):
    c = src ** (1.0 / gamma)
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def main():
    mode, src_path, sw, sh, win_path, ww, wh = sys.argv[1:8]
    params = [float(p) for p in sys.argv[8:]]
    sw, sh, ww, wh = int(sw), int(sh), int(ww), int(wh)
    src, win = load(src_path, sw, sh), load(win_path, ww, wh)
    judge = {"area": area, "bicubic": catmull_rom, "chroma": chroma, "scanlines": scanlines_gamma,
             "srgb": srgb_linear}[mode]
    # Tolerances in 8-bit output levels, against the exact result rounded to a level.
    tolerance = {"area": 1, "bicubic": 2, "chroma": 2, "scanlines": 2, "srgb": 1}[mode] / 255.0
    want = np.round(judge(src, ww, wh, *params) * 255.0) / 255.0
    diff = np.abs(want - win)
    if diff.max() > tolerance + 1e-9:
        y, x, c = np.unravel_index(np.argmax(diff), diff.shape)
        print(f"means window {win.mean():.3f} want {want.mean():.3f} bad {(diff > tolerance).mean():.4f}")
        print(f"{mode}: worst {diff.max() * 255:.2f}/255 at {x},{y} channel {c}: "
              f"window {win[y, x, c] * 255:.1f} want {want[y, x, c] * 255:.1f}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
