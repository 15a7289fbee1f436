#!/usr/bin/env python3
"""Writes an assembler file of instruction words: for every opcode, function and coprocessor form, words
with random fields. Fixed seed, so the file is the same on every build."""
import random
import sys

rnd = random.Random(20261217)
words = []


def r(bits):
    return rnd.getrandbits(bits)


for op in list(range(2, 16)) + list(range(32, 64)):
    for _ in range(24):
        w = (op << 26) | r(26)
        if op in (6, 7):  # BLEZ, BGTZ: rt is zero
            w &= ~(31 << 16)
        if op == 15:  # LUI: rs is zero
            w &= ~(31 << 21)
        words.append(w)
for funct in range(64):
    for _ in range(12):
        words.append((r(20) << 6) | funct)
        words.append((r(15) << 11) | funct)  # sa zero
        words.append((r(10) << 16) | funct)  # rd and sa zero
        words.append((r(5) << 21) | (r(5) << 11) | funct)  # rt and sa zero
        words.append((r(5) << 21) | funct)  # only rs
        words.append((r(5) << 11) | funct)  # only rd
for rt in range(32):
    for _ in range(4):
        words.append((1 << 26) | (r(5) << 21) | (rt << 16) | r(16))
for cop in (0x10, 0x12):
    for rs in range(16):
        for _ in range(6):
            words.append((cop << 26) | (rs << 21) | (r(10) << 11))
            words.append((cop << 26) | (rs << 21) | r(21))
    for funct in range(64):
        words.append((cop << 26) | (1 << 25) | funct)
        words.append((cop << 26) | (1 << 25) | (r(19) << 6) | funct)

with open(sys.argv[1], "w") as f:
    f.write("        .set noreorder\n        .set noat\n        .text\n        .globl sweep\nsweep:\n")
    for w in words:
        f.write(f"        .word 0x{w:08x}\n")
