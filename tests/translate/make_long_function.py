#!/usr/bin/env python3
"""Writes a guest test program whose run_tests is one long function: seeded random ALU work, loads and stores
on a scratch buffer, multiplies and divides, and short forward branches, with register values written to the
output words along the way.  usage: make_long_function.py OUT.S [INSTRUCTIONS]"""
import random
import sys

out_path = sys.argv[1]
target = int(sys.argv[2]) if len(sys.argv) > 2 else 1200
rng = random.Random(1031)
regs = ["$t0", "$t1", "$t2", "$t3", "$t4", "$t5", "$t6", "$t7", "$a1", "$a2", "$a3", "$v1"]
lines = ['#include "common.inc"', "        lui     $t8, %hi(scratch)", "        addiu   $t8, $t8, %lo(scratch)"]
for i, r in enumerate(regs):
    lines.append(f"        li      {r}, {rng.randrange(-30000, 30000)}")
count, label = len(lines), 0


def r():
    return rng.choice(regs)


def emit(text):
    global count
    lines.append("        " + text)
    count += 1


def alu():
    op = rng.choice(["addu", "subu", "and", "or", "xor", "nor", "slt", "sltu", "sllv", "srlv", "srav"])
    if rng.random() < 0.4:
        iop = rng.choice(["addiu", "andi", "ori", "xori", "slti", "sltiu", "sll", "srl", "sra", "lui"])
        if iop in ("sll", "srl", "sra"):
            return f"{iop}     {r()}, {r()}, {rng.randrange(32)}"
        if iop == "lui":
            return f"lui     {r()}, {rng.randrange(65536)}"
        imm = rng.randrange(-32768, 32768) if iop in ("addiu", "slti", "sltiu") else rng.randrange(65536)
        return f"{iop:<7} {r()}, {r()}, {imm}"
    return f"{op:<7} {r()}, {r()}, {r()}"


while count < target:
    roll = rng.random()
    if roll < 0.55:
        emit(alu())
    elif roll < 0.70:
        op = rng.choice(["lw", "lh", "lhu", "lb", "lbu"])
        align = {"lw": 4, "lh": 2, "lhu": 2}.get(op, 1)
        emit(f"{op:<7} {r()}, {rng.randrange(0, 256, align)}($t8)")
    elif roll < 0.80:
        op = rng.choice(["sw", "sh", "sb"])
        align = {"sw": 4, "sh": 2}.get(op, 1)
        emit(f"{op:<7} {r()}, {rng.randrange(0, 256, align)}($t8)")
    elif roll < 0.84:
        op = rng.choice(['mult', 'multu', 'div', 'divu'])
        emit(f"{op:<7} {r()}, {r()}" if op.startswith('mult') else f"{op:<7} $zero, {r()}, {r()}")
        emit(f"{rng.choice(['mflo', 'mfhi'])}    {r()}")
    elif roll < 0.93:
        label += 1
        cond = rng.choice(["beq", "bne"])
        emit(f"{cond:<7} {r()}, {r()}, .Lb{label}")
        emit(alu() if rng.random() < 0.5 else "nop")
        for _ in range(rng.randrange(1, 6)):
            emit(alu())
        lines.append(f".Lb{label}:")
    else:
        emit(f"sw      {r()}, 0($v0)")
        emit("addiu   $v0, $v0, 4")
for reg in regs:
    emit(f"sw      {reg}, 0($v0)")
    emit("addiu   $v0, $v0, 4")
lines += ["        jr      $ra", "        subu    $v0, $v0, $a0", "        .end run_tests", "", "        .data",
          "        .align 4", "scratch:"]
lines += [f"        .word 0x{rng.randrange(1 << 32):08X}" for _ in range(64)]
with open(out_path, "w") as f:
    f.write("\n".join(lines) + "\n")
