#!/usr/bin/python3
"""Reference model of the MDEC decode command, written from the decoder's formulas with numpy int64 arrays.

Usage: mdec_oracle.py INPUT OUTPUT
INPUT: little-endian u32 depth, signed, bit15, halfword count; 64 luminance and 64 chrominance quantisation
bytes; the 64 scale halfwords as the guest sends them; then the parameter halfwords.
OUTPUT: the expected output bytes. Standard output: "macroblocks N stop S pos P maxdev D" where D is the
largest difference between the integer pipeline and a floating-point one over in-range blocks and pixels.
"""
import struct
import sys

import numpy as np

ZIGZAG = [0, 8, 1, 2, 9, 16, 24, 17, 10, 3, 4, 11, 18, 25, 32, 40, 33, 26, 19, 12, 5, 6, 13, 20, 27, 34, 41,
          48, 56, 49, 42, 35, 28, 21, 14, 7, 15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30, 23, 31, 38, 45, 52,
          59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63]


def wrap32(x):
    return ((x + (1 << 31)) & 0xFFFFFFFF) - (1 << 31)


def sext(x, bits):
    m = 1 << bits
    x = x & (m - 1)
    return np.where(x >= m // 2, x - m, x) if isinstance(x, np.ndarray) else (x - m if x >= m // 2 else x)


def clamp(x, lo, hi):
    return np.minimum(np.maximum(x, lo), hi)


def rnd(n):
    return 0 if n == 0 else (8 if n < 0 else -8)


class Decoder:
    def __init__(self, data, scale):
        self.data = data
        self.pos = 0
        self.t = scale  # int64 8x8, t[j][k]
        self.maxdev = 0.0

    def block(self, q):
        c = np.zeros(64, dtype=np.int64)
        n = len(self.data)
        if self.pos >= n:
            return None
        while True:
            h0 = self.data[self.pos]
            self.pos += 1
            if not (h0 == 0xFE00 and self.pos < n):
                break
        qs = h0 >> 10
        v = sext(h0, 10)
        c[0] = v * q[0] * 16 + rnd(v) if q[0] else v * 32
        c[0] = min(max(c[0], -16384), 16383)
        k = 0
        while self.pos < n:
            h = self.data[self.pos]
            self.pos += 1
            if h == 0xFE00:
                break
            k += (h >> 10) + 1
            if k > 63:
                break
            v = sext(h, 10)
            m = q[k] * qs
            val = 2 * ((v * m) & ~7) + rnd(v) if m else v * 32
            c[ZIGZAG[k]] = min(max(val, -16384), 16383)
            if k == 63:
                break
        return self.idct(c.reshape(8, 8))

    def idct(self, c):
        t = self.t
        s1 = wrap32(c @ t.T)                       # s1[i][j] = sum_k T[j][k] C[i][k]
        s1 = np.asarray(s1)
        u = sext(np.where(s1 < 0, -((-s1) >> 15), s1 >> 15), 16).T  # U[j][i], fraction dropped toward zero
        s2 = wrap32(u @ t.T)                       # s2[i][j] = sum_k T[j][k] U[i][k]
        p = clamp(sext(wrap32(s2 + 0x4000) >> 15, 9), -128, 127)
        tf = t.astype(np.float64)
        uf = (c.astype(np.float64) @ tf.T).T / 32768.0
        pf = (uf @ tf.T) / 32768.0
        if np.all(np.abs(uf) < 32767) and np.all(pf > -127.0) and np.all(pf < 126.0):
            self.maxdev = max(self.maxdev, float(np.max(np.abs(pf - p))))
        self.last_float = pf
        return p


def colour(y, cr, cb):
    r = clamp(sext(y + ((359 * cr + 128) >> 8), 9), -128, 127)
    g = clamp(sext(y + ((((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8), 9), -128, 127)
    b = clamp(sext(y + ((454 * cb + 128) >> 8), 9), -128, 127)
    return r, g, b


def main():
    raw = open(sys.argv[1], "rb").read()
    depth, signed, bit15, count = struct.unpack_from("<4I", raw, 0)
    off = 16
    luma = list(raw[off:off + 64])
    chroma = list(raw[off + 64:off + 128])
    off += 128
    sent = struct.unpack_from("<64h", raw, off)
    off += 128
    scale = np.zeros(64, dtype=np.int64)
    for n in range(64):
        scale[(n % 8) * 8 + n // 8] = sent[n] >> 3
    data = list(struct.unpack_from("<%dH" % count, raw, off))
    dec = Decoder(data, scale.reshape(8, 8))
    out = bytearray()
    mbs = 0
    stop = 1
    if depth >= 2:
        while dec.pos < len(data):
            blocks = []
            floats = []
            for i in range(6):
                b = dec.block(chroma if i < 2 else luma)
                if b is None:
                    stop = 2 + i
                    break
                blocks.append(b)
                floats.append(dec.last_float)
            if len(blocks) < 6:
                break
            mbs += 1
            yy, xx = np.mgrid[0:16, 0:16]
            quad = (yy >= 8) * 2 + (xx >= 8)
            ys = np.stack(blocks[2:6])[quad, yy % 8, xx % 8]
            cr = blocks[0][yy // 2, xx // 2]
            cb = blocks[1][yy // 2, xx // 2]
            r, g, b = colour(ys, cr, cb)
            # Float sanity on pixels whose components stay in range.
            yf = np.stack(floats[2:6])[quad, yy % 8, xx % 8]
            crf = floats[0][yy // 2, xx // 2]
            cbf = floats[1][yy // 2, xx // 2]
            rf = yf + 359 / 256 * crf
            gf = yf + (-88 / 256) * cbf + (-183 / 256) * crf
            bf = yf + 454 / 256 * cbf
            ok = np.ones((16, 16), dtype=bool)
            for comp in (rf, gf, bf, yf, crf, cbf):
                ok &= (comp > -120) & (comp < 119)
            if np.any(ok):
                for ci, cf in ((r, rf), (g, gf), (b, bf)):
                    dec.maxdev = max(dec.maxdev, float(np.max(np.abs(cf - ci)[ok])))
            if depth == 2:
                pix = np.stack([r, g, b], axis=-1).reshape(-1)
                if not signed:
                    pix = pix ^ 0x80
                out += (pix & 0xFF).astype(np.uint8).tobytes()
            else:
                # 15-bit components round from the colour sum with its 8 fraction bits (integer part wrapped
                # at 9 bits and clamped as for the 8-bit value): floor((value + 128) / 8 + 1/2), at most 31.
                def c5(term):
                    whole = clamp(sext(ys + (term >> 8), 9), -128, 127) + 128
                    return np.minimum((whole * 256 + (term & 255) + 1024) >> 11, 31)
                hw = (c5(359 * cr) + c5(((-88 * cb) & ~31) + (-183 * cr)) * 32 + c5(454 * cb) * 1024)
                if signed:
                    hw = hw ^ 0x4210
                if bit15:
                    hw = hw | 0x8000
                out += hw.reshape(-1).astype("<u2").tobytes()
    else:
        while True:
            b = dec.block(luma)
            if b is None:
                break
            mbs += 1
            v = b.reshape(-1)
            if depth == 0:
                # two pixels a byte, low nibble first: min(15, (v + 8) >> 4) of the unsigned 8-bit value
                n = np.minimum((v + 128 + 8) >> 4, 15)
                if signed:
                    n = n ^ 8
                out += (n[0::2] | (n[1::2] << 4)).astype(np.uint8).tobytes()
                continue
            if not signed:
                v = v ^ 0x80
            out += (v & 0xFF).astype(np.uint8).tobytes()
    open(sys.argv[2], "wb").write(bytes(out))
    print("macroblocks %d stop %d pos %d maxdev %.3f" % (mbs, stop, dec.pos, dec.maxdev))


if __name__ == "__main__":
    main()
