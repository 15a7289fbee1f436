#!/usr/bin/python3
"""Independent integer model of the GTE commands, for random register files.

Usage: gte_model.py CASES
CASES: records of 65 little-endian u32: the instruction word, then 32 data and 32 control registers (as the
moves left them). Prints, per case, 64 hexadecimal words: the data and control registers after the command.
"""
import struct
import sys

UNR = [max(0, (0x40000 // (i + 0x100) + 1) // 2 - 0x101) for i in range(256)] + [0]


def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def wrap44(v):
    v &= (1 << 44) - 1
    return v - (1 << 44) if v & (1 << 43) else v


class Gte:
    def __init__(self, d, c, instr):
        self.d = list(d)
        self.c = list(c)
        self.flag = 0
        self.sf = 12 if instr >> 19 & 1 else 0
        self.lm = bool(instr >> 10 & 1)
        self.instr = instr
        self.projections = []  # (x, y) of each vertex projected, before saturation

    # Registers as numbers.
    def vec(self, n):
        return s16(self.d[2 * n]), s16(self.d[2 * n] >> 16), s16(self.d[2 * n + 1])

    def ir(self, i):
        return s16(self.d[9 + i])

    def mat(self, base):
        e = []
        for idx in range(9):
            w = self.c[base + idx // 2]
            e.append(s16(w >> 16) if idx & 1 else s16(w))
        return [e[0:3], e[3:6], e[6:9]]

    def chk44(self, row, v):
        if v > (1 << 43) - 1:
            self.flag |= 1 << (30 - row)
        elif v < -(1 << 43):
            self.flag |= 1 << (27 - row)

    def sat(self, row, v, lm):
        lo = 0 if lm else -0x8000
        if v < lo or v > 0x7FFF:
            self.flag |= 1 << (24 - row)
        return min(max(v, lo), 0x7FFF)

    def set_mac_ir(self, row, mac, lm=None):
        mac = s32(mac)
        self.d[25 + row] = mac & 0xFFFFFFFF
        self.d[9 + row] = self.sat(row, mac, self.lm if lm is None else lm) & 0xFFFFFFFF

    def mac_store(self, row, v):
        self.chk44(row, v)
        self.set_mac_ir(row, wrap44(v) >> self.sf)

    def mac0(self, v):
        if v > 0x7FFFFFFF:
            self.flag |= 1 << 16
        elif v < -0x80000000:
            self.flag |= 1 << 15

    def push_colour(self):
        out = self.d[6] & 0xFF000000
        for i in range(3):
            m = s32(self.d[25 + i])
            if m < 0:
                c = 0
                self.flag |= 1 << (21 - i)
            elif m > 4095:
                c = 255
                self.flag |= 1 << (21 - i)
            else:
                c = m >> 4
            out |= c << (8 * i)
        self.d[20], self.d[21], self.d[22] = self.d[21], self.d[22], out

    def mat_vec_add(self, m, v, t):
        # three-term sum with the 44-bit check after each term
        for i in range(3):
            s = t[i] * 4096 + m[i][0] * v[0]
            self.chk44(i, s)
            s = wrap44(s) + m[i][1] * v[1]
            self.chk44(i, s)
            self.mac_store(i, wrap44(s) + m[i][2] * v[2])

    def light(self, n):
        l = self.mat(8)
        x, y, z = self.vec(n)
        for i in range(3):
            self.mac_store(i, l[i][0] * x + l[i][1] * y + l[i][2] * z)
        self.mat_vec_add(self.mat(16), [self.ir(0), self.ir(1), self.ir(2)], [s32(self.c[13 + i]) for i in range(3)])

    def rgb(self, i):
        return self.d[6] >> (8 * i) & 0xFF

    def colour_mul(self):
        for i in range(3):
            self.set_mac_ir(i, (self.rgb(i) * self.ir(i) * 16) >> self.sf)
        self.push_colour()

    def depth_cue(self, ins):
        ir0 = s16(self.d[8])
        for i in range(3):
            t = s32(self.c[21 + i]) * 4096 - ins[i]
            self.chk44(i, t)
            t = self.sat(i, s32(wrap44(t) >> self.sf), False)
            self.set_mac_ir(i, wrap44(ins[i] + ir0 * t) >> self.sf)
        self.push_colour()

    def divide(self, h, sz):
        if h < 2 * sz:
            z = 16 - sz.bit_length()
            n = h << z
            d = sz << z
            u = UNR[(d - 0x7FC0) >> 7] + 0x101
            d = (0x2000080 - d * u) >> 8
            d = (0x80 + d * u) >> 8
            return min(0x1FFFF, (n * d + 0x8000) >> 16)
        self.flag |= 1 << 17
        return 0x1FFFF

    def rtps(self, n, last):
        rt = self.mat(0)
        v = self.vec(n)
        s = []
        for i in range(3):
            a = s32(self.c[5 + i]) * 4096 + rt[i][0] * v[0]
            self.chk44(i, a)
            a = wrap44(a) + rt[i][1] * v[1]
            self.chk44(i, a)
            s.append(wrap44(a) + rt[i][2] * v[2])
        for i in range(3):
            self.chk44(i, s[i])
            s[i] = wrap44(s[i])
            self.d[25 + i] = s32(s[i] >> self.sf) & 0xFFFFFFFF
        self.d[9] = self.sat(0, s32(self.d[25]), self.lm) & 0xFFFFFFFF
        self.d[10] = self.sat(1, s32(self.d[26]), self.lm) & 0xFFFFFFFF
        lo = 0 if self.lm else -0x8000
        self.d[11] = min(max(s32(self.d[27]), lo), 0x7FFF) & 0xFFFFFFFF
        if not -0x8000 <= s[2] >> 12 <= 0x7FFF:
            self.flag |= 1 << 22
        z = s[2] >> 12
        if s[2] < 0 or z > 0xFFFF:
            self.flag |= 1 << 18
        sz3 = 0 if s[2] < 0 else min(z, 0xFFFF)
        self.d[16:20] = [self.d[17], self.d[18], self.d[19], sz3]
        q = self.divide(self.c[26] & 0xFFFF, sz3)
        x = s32(self.c[24]) + self.ir(0) * q
        y = s32(self.c[25]) + self.ir(1) * q
        for val, bit in ((x, 14), (y, 13)):
            self.mac0(val)
            if not -0x400 <= val >> 16 <= 0x3FF:
                self.flag |= 1 << bit
        self.projections.append((x, y))
        sx = min(max(x >> 16, -0x400), 0x3FF)
        sy = min(max(y >> 16, -0x400), 0x3FF)
        self.d[12], self.d[13] = self.d[13], self.d[14]
        self.d[14] = self.d[15] = (sx & 0xFFFF) | (sy & 0xFFFF) << 16
        if last:
            p = q * s16(self.c[27]) + s32(self.c[28])
            self.mac0(p)
            self.d[24] = p & 0xFFFFFFFF
            if not 0 <= p >> 12 <= 0x1000:
                self.flag |= 1 << 12
            self.d[8] = min(max(p >> 12, 0), 0x1000)

    def run(self):
        code = self.instr & 0x3F
        if code == 0x01:
            self.rtps(0, True)
        elif code == 0x30:
            for n in range(3):
                self.rtps(n, n == 2)
        elif code == 0x06:
            sx = [s16(self.d[12 + i]) for i in range(3)]
            sy = [s16(self.d[12 + i] >> 16) for i in range(3)]
            v = sx[0] * sy[1] + sx[1] * sy[2] + sx[2] * sy[0] - sx[0] * sy[2] - sx[1] * sy[0] - sx[2] * sy[1]
            self.mac0(v)
            self.d[24] = v & 0xFFFFFFFF
        elif code == 0x0C:
            d1, d2, d3 = s16(self.c[0]), s16(self.c[2]), s16(self.c[4])
            i1, i2, i3 = self.ir(0), self.ir(1), self.ir(2)
            for i, v in enumerate((i3 * d2 - i2 * d3, i1 * d3 - i3 * d1, i2 * d1 - i1 * d2)):
                self.set_mac_ir(i, v >> self.sf)
        elif code in (0x10, 0x2A):
            for _ in range(3 if code == 0x2A else 1):
                src = self.d[20] if code == 0x2A else self.d[6]
                self.depth_cue([(src >> (8 * i) & 0xFF) << 16 for i in range(3)])
        elif code == 0x11:
            self.depth_cue([self.ir(i) << 12 for i in range(3)])
        elif code == 0x29:
            self.depth_cue([self.rgb(i) * self.ir(i) * 16 for i in range(3)])
        elif code == 0x12:
            mx, v, cv = self.instr >> 17 & 3, self.instr >> 15 & 3, self.instr >> 13 & 3
            if mx == 3:
                r = self.rgb(0) << 4
                rt = self.mat(0)
                m = [[-r, r, s16(self.d[8])], [rt[0][2]] * 3, [rt[1][1]] * 3]
            else:
                m = self.mat([0, 8, 16][mx])
            vec = [self.ir(i) for i in range(3)] if v == 3 else list(self.vec(v))
            t = [0, 0, 0] if cv == 3 else [s32(self.c[[5, 13, 21][cv] + i]) for i in range(3)]
            if cv == 2:
                for i in range(3):
                    a = t[i] * 4096 + m[i][0] * vec[0]
                    self.chk44(i, a)
                    if not -0x8000 <= wrap44(a) >> self.sf <= 0x7FFF:
                        self.flag |= 1 << (24 - i)
                    self.set_mac_ir(i, wrap44(m[i][1] * vec[1] + m[i][2] * vec[2]) >> self.sf)
            else:
                self.mat_vec_add(m, vec, t)
        elif code in (0x13, 0x16):
            for n in range(3 if code == 0x16 else 1):
                self.light(n)
                self.depth_cue([self.rgb(i) * self.ir(i) * 16 for i in range(3)])
        elif code == 0x14:
            self.mat_vec_add(self.mat(16), [self.ir(i) for i in range(3)], [s32(self.c[13 + i]) for i in range(3)])
            self.depth_cue([self.rgb(i) * self.ir(i) * 16 for i in range(3)])
        elif code in (0x1B, 0x3F):
            for n in range(3 if code == 0x3F else 1):
                self.light(n)
                self.colour_mul()
        elif code == 0x1C:
            self.mat_vec_add(self.mat(16), [self.ir(i) for i in range(3)], [s32(self.c[13 + i]) for i in range(3)])
            self.colour_mul()
        elif code in (0x1E, 0x20):
            for n in range(3 if code == 0x20 else 1):
                self.light(n)
                self.push_colour()
        elif code == 0x28:
            for i in range(3):
                self.set_mac_ir(i, (self.ir(i) * self.ir(i)) >> self.sf)
        elif code in (0x2D, 0x2E):
            if code == 0x2D:
                p = s16(self.c[29]) * (self.d[17] + self.d[18] + self.d[19])
            else:
                p = s16(self.c[30]) * (self.d[16] + self.d[17] + self.d[18] + self.d[19])
            self.mac0(p)
            self.d[24] = p & 0xFFFFFFFF
            if p < 0 or p >> 12 > 0xFFFF:
                self.flag |= 1 << 18
            self.d[7] = 0 if p < 0 else min(p >> 12, 0xFFFF)
        elif code in (0x3D, 0x3E):
            ir0 = s16(self.d[8])
            for i in range(3):
                base = s32(self.d[25 + i]) << self.sf if code == 0x3E else 0
                self.set_mac_ir(i, (base + ir0 * self.ir(i)) >> self.sf)
            self.push_colour()
        else:
            raise ValueError("code %x" % code)
        if self.flag & 0x7F87E000:
            self.flag |= 0x80000000
        self.c[31] = self.flag
        # IRGB/ORGB follow IR1-IR3.
        def comp(v):
            v = s16(v)
            return 0 if v <= 0 else 31 if v >= 0xF80 else v >> 7
        self.d[28] = self.d[29] = comp(self.d[9]) | comp(self.d[10]) << 5 | comp(self.d[11]) << 10
        return [x & 0xFFFFFFFF for x in self.d + self.c]


def main():
    # gte_model.py RECORDS [--projections]: one line of the 64 registers after each record's command; with
    # --projections, each line goes on with the unsaturated 16.16 screen position (x, y, in decimal) of every
    # vertex the command projected.
    raw = open(sys.argv[1], "rb").read()
    projections = "--projections" in sys.argv[2:]
    rec = 65 * 4
    out = []
    for off in range(0, len(raw), rec):
        w = struct.unpack_from("<65I", raw, off)
        g = Gte(w[1:33], w[33:65], w[0])
        words = " ".join("%08x" % x for x in g.run())
        if projections:
            words += "".join(" %d %d" % p for p in g.projections)
        out.append(words)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
