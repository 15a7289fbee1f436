#!/usr/bin/env python3
"""Independent check of raw CD sectors: EDC and P/Q parity recomputed with the GF(2^8) product tables of
the public CD-ROM format notes, not with the runtime's code. usage: check_sectors.py <file.bin>"""
import sys

EDC = []
for i in range(256):
    x = i
    for _ in range(8):
        x = (x >> 1) ^ (0xD8018001 if x & 1 else 0)
    EDC.append(x)

LOG = [0] * 256
ILOG = [0] * 256
x = 1
for i in range(255):
    LOG[x] = i
    ILOG[i] = x
    x <<= 1
    if x & 0x100:
        x ^= 0x11D


def sub(a, b):
    if a > 0:
        a = LOG[a] - b
        if a < 0:
            a += 255
        a = ILOG[a]
    return a


PRODUCT = []
for j in range(43):
    xx = ILOG[44 - j]
    yy = sub(xx ^ 1, 0x19)
    xx = sub(xx, 0x01)
    xx = sub(xx ^ 1, 0x18)
    xx = LOG[xx]
    yy = LOG[yy]
    row = [0] * 256
    for i in range(1, 256):
        a = xx + LOG[i]
        if a >= 255:
            a -= 255
        b = yy + LOG[i]
        if b >= 255:
            b -= 255
        row[i] = ILOG[a] + (ILOG[b] << 8)
    PRODUCT.append(row)


def edc(data):
    x = 0
    for b in data:
        x ^= b
        x = (x >> 8) ^ EDC[x & 0xFF]
    return x


def parity(s, offs, length, j0, step1, step2):
    src = 0x0C
    dst = 0x81C + offs
    srcmax = dst
    for _ in range(length):
        base = src
        x = y = 0
        for j in range(j0, 43):
            x ^= PRODUCT[j][s[src]]
            y ^= PRODUCT[j][s[src + 1]]
            src += step1
            if step1 == 2 * 44 and src >= srcmax:
                src -= 2 * 1118
        s[dst + 2 * length] = x & 0xFF
        s[dst] = x >> 8
        s[dst + 2 * length + 1] = y & 0xFF
        s[dst + 1] = y >> 8
        dst += 2
        src = base + step2


def expected(sector):
    s = bytearray(sector)
    mode = s[15]
    if mode == 1:
        s[0x810:0x814] = edc(s[0:0x810]).to_bytes(4, "little")
        s[0x814:0x81C] = bytes(8)
    elif mode == 2 and not s[18] & 0x20:
        s[0x818:0x81C] = edc(s[0x10:0x818]).to_bytes(4, "little")
        s[12:16] = bytes(4)
    else:
        s[0x92C:0x930] = edc(s[0x10:0x92C]).to_bytes(4, "little")
        return bytes(s)
    parity(s, 0, 43, 19, 2 * 43, 2)
    parity(s, 43 * 4, 26, 0, 2 * 44, 2 * 43)
    s[12:16] = sector[12:16]
    return bytes(s)


def main():
    data = open(sys.argv[1], "rb").read()
    bad = 0
    for n in range(len(data) // 2352):
        sector = data[n * 2352:(n + 1) * 2352]
        if sector[:12] != b"\x00" + b"\xff" * 10 + b"\x00":
            print("sector %d: no sync" % n)
            bad += 1
        elif expected(sector) != sector:
            print("sector %d: EDC/ECC differ" % n)
            bad += 1
    print("%d sectors checked, %d bad" % (len(data) // 2352, bad))
    return 1 if bad else 0


sys.exit(main())
