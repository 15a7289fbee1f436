#!/usr/bin/env python3
"""Compile cost of translated code per guest instruction.

Generates synthetic guest programs in C (the guest toolchain compiles them), translates each with
corvaline_translate and compiles every generated source with the build's own compile command (taken from
compile_commands.json, compiler cache left out). Reports, per program, the compiler's CPU time (user + system
of the compiler process and its children, from wait4's rusage) per guest instruction and its peak RSS.

Rows: "small" (functions of 2-60 statements, about 15-500 instructions), "long" (one function of --long statements, about 20,000
instructions by default) and "game" (about --game instructions in functions of 50-5,000 instructions, a
game-sized program); and the real units as the build wrote them, "bios" (our BIOS) and "title" (the default
title), each source compiled with its own command from compile_commands.json and the instructions counted
from the translator's --list of the same image, with what one source holding only the support header costs (every
source pays it). The sources of a row compile --jobs at a time; the row reports
the summed compiler CPU, the wall time of the whole row, and the largest peak RSS of any one compiler process.

usage: translate_compile.py BUILD_DIR TRANSLATOR MIPS_CC WORK_DIR [--long N] [--small N] [--game N]
                            [--jobs N] [--rows small,long,game,bios,title]
"""
import json
import os
import random
import re
import shlex
import struct
import subprocess
import sys
import time

GUEST_CFLAGS = ["-march=r3000", "-mabi=32", "-EL", "-mno-abicalls", "-fno-pic", "-G0", "-msoft-float",
                "-ffreestanding", "-nostdlib", "-fno-builtin", "-fno-stack-protector", "-O1", "-static",
                "-Wl,--build-id=none", "-Wl,-Ttext=0x80010000", "-Wl,-e,_start"]


def statement(rng, k):
    """One C statement mixing ALU work, loads, stores, multiplies and branches."""
    i = rng.randrange(64)
    kinds = [
        f"a = a * {rng.randrange(3, 97)} + buf[(b + {i}) & 63];",
        f"b ^= (a >> {rng.randrange(1, 30)}) + {rng.randrange(1 << 15)};",
        f"if (a & {1 << rng.randrange(31)}) c += b; else c -= a;",
        f"buf[(c + {i}) & 63] = a + b;",
        f"c = (c << {rng.randrange(1, 30)}) | ((unsigned)c >> {rng.randrange(1, 30)});",
        f"hw[(a + {i}) & 31] = (unsigned short)(b + c);",
        f"a += hw[(c + {i}) & 31] + by[(b + {i}) & 127];",
        f"if ((int)b < (int)c) {{ b = b - c + {k}; by[(a + {i}) & 127] = (unsigned char)b; }}",
    ]
    return "  " + rng.choice(kinds) + "\n"


def program(sizes, seed):
    """C text with one function per entry of `sizes` (statement counts) and a _start calling each."""
    rng = random.Random(seed)
    out = ["unsigned buf[64]; unsigned short hw[32]; unsigned char by[128];\n"]
    for n, count in enumerate(sizes):
        out.append(f"__attribute__((noinline)) unsigned f{n}(unsigned a, unsigned b) {{\n  unsigned c = a ^ b;\n")
        for k in range(count):
            out.append(statement(rng, k))
        out.append("  return a + b + c;\n}\n")
    out.append("void _start(void) {\n  unsigned r = 1;\n")
    for n in range(len(sizes)):
        out.append(f"  r += f{n}(r, {n});\n")
    out.append("  buf[0] = r;\n  for (;;) {}\n}\n")
    return "".join(out)


def pack_exe(raw, entry, path):
    raw += b"\0" * (-len(raw) % 2048)
    header = bytearray(2048)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", header, 0x10, entry, 0, 0x80010000, len(raw))
    struct.pack_into("<II", header, 0x30, 0x801FFF00, 0)
    with open(path, "wb") as f:
        f.write(bytes(header) + raw)


def build_guest(mips_cc, work, name, sizes, seed):
    """Returns (exe, elf, {function: instructions})."""
    c = os.path.join(work, name + ".c")
    elf = os.path.join(work, name + ".elf")
    with open(c, "w") as f:
        f.write(program(sizes, seed))
    subprocess.run([mips_cc, *GUEST_CFLAGS, "-o", elf, c], check=True)
    prefix = mips_cc[: -len("gcc")] if mips_cc.endswith("gcc") else "mipsel-linux-gnu-"
    objcopy = prefix + "objcopy"
    raw = os.path.join(work, name + ".bin")
    subprocess.run([objcopy, "-O", "binary", "-j", ".text", "-j", ".rodata", elf, raw], check=True)
    nm = subprocess.run([prefix + "nm", "-S", elf], check=True, capture_output=True, text=True).stdout
    funcs, entry = {}, None
    for line in nm.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "Tt":
            funcs[parts[3]] = int(parts[1], 16) // 4
        if parts and parts[-1] == "_start":
            entry = int(parts[0], 16) & 0xFFFFFFFF
    exe = os.path.join(work, name + ".exe")
    with open(raw, "rb") as f:
        pack_exe(f.read(), entry, exe)
    return exe, elf, funcs


def bare_command(e):
    """A compile_commands.json entry's command without compiler cache, output, source and dependency files."""
    args = shlex.split(e["command"])
    while args and os.path.basename(args[0]) in ("ccache", "sccache"):
        args = args[1:]
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-MD", "-MMD") or a == e["file"]:
            continue
        out.append(a)
    return out


def compile_entries(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        return json.load(f)


def compile_command(build_dir):
    """The build's compile command of a generated game unit source, as a list with {src} and {obj} slots."""
    for e in compile_entries(build_dir):
        if re.search(r"_functions_\d\d\.cpp$", e["file"]):
            return bare_command(e), e["directory"]
    sys.exit("translate_compile: no generated function source in compile_commands.json")


def timed_compiles(cmds, cwd, jobs):
    """Runs the compiles `jobs` at a time; (summed CPU seconds, largest peak RSS in MB, wall seconds), CPU and
    RSS from wait4's rusage of each compiler process."""
    pending, running = list(cmds), {}
    total_cpu, peak = 0.0, 0.0
    start = time.monotonic()
    while pending or running:
        while pending and len(running) < jobs:
            cmd = pending.pop(0)
            proc = subprocess.Popen(cmd, cwd=cwd)
            running[proc.pid] = cmd
        pid, status, ru = os.wait4(-1, 0)
        cmd = running.pop(pid, None)
        if cmd is None:
            continue
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("translate_compile: compile failed: " + " ".join(cmd))
        total_cpu += ru.ru_utime + ru.ru_stime
        peak = max(peak, ru.ru_maxrss / 1024.0)
    return total_cpu, peak, time.monotonic() - start


def run(name, sizes, args, seed, shards):
    work = os.path.join(args["work"], name)
    os.makedirs(work, exist_ok=True)
    exe, elf, funcs = build_guest(args["cc"], work, name, sizes, seed)
    seeds = os.path.join(work, "seeds.txt")
    with open(seeds, "w") as f:
        f.write("# from the ELF's symbols\n")
    unit = os.path.join(work, "unit")
    if os.path.isdir(unit):
        for p in os.listdir(unit):
            os.remove(os.path.join(unit, p))
    subprocess.run([args["translator"], "--exe", exe, "--seeds", seeds, "--elf", elf, "--out", unit, "--stem", name,
                    "--reachable", "--shards", str(shards)], check=True, stdout=subprocess.DEVNULL)
    base, cwd = compile_command(args["build"])
    sources = sorted(p for p in os.listdir(unit) if p.endswith(".cpp"))
    total_bytes = sum(os.path.getsize(os.path.join(unit, p)) for p in sources)
    cmds = [base + ["-I", unit, "-c", os.path.join(unit, p), "-o", os.path.join(unit, p) + ".o"] for p in sources]
    total_cpu, peak, wall = timed_compiles(cmds, cwd, args["jobs"])
    insns = sum(n for f, n in funcs.items() if f.startswith("f") or f == "_start")
    biggest = max(funcs.values())
    print(f"{name:>6}: {len(sizes):4d} functions, {insns:6d} instructions (largest {biggest}), {len(sources)} sources, "
          f"{total_bytes / insns:4.0f} bytes of C++ each; compiler {total_cpu:7.1f} s CPU "
          f"({total_cpu / 60:5.2f} CPU-min, {wall:6.1f} s wall at -j{args['jobs']}) = "
          f"{1000 * total_cpu / insns:5.2f} ms per instruction; largest compiler process {peak:5.0f} MB", flush=True)


def listed_instructions(translator, list_args):
    """Guest instructions of the functions the translator lists for an image (entry to end of each)."""
    text = subprocess.run([translator, *list_args, "--list"], check=True, capture_output=True, text=True).stdout
    total = 0
    for m in re.finditer(r"^([0-9A-F]{8})-([0-9A-F]{8}) ", text, re.M):
        total += (int(m.group(2), 16) - int(m.group(1), 16)) // 4
    return total


def run_real(name, pattern, list_args, args):
    """A real unit as the build wrote it: its sources compiled with their own commands."""
    entries = [e for e in compile_entries(args["build"]) if re.search(pattern, e["file"])]
    if not entries:
        print(f"{name:>6}: no sources matching {pattern} in compile_commands.json (built without them?)")
        return
    work = os.path.join(args["work"], name)
    os.makedirs(work, exist_ok=True)
    cmds = []
    for n, e in enumerate(entries):
        cmds.append((bare_command(e) + ["-c", e["file"], "-o", os.path.join(work, f"{n}.o")], e["directory"]))
    total_bytes = sum(os.path.getsize(e["file"]) for e in entries)
    insns = listed_instructions(args["translator"], list_args)
    total_cpu, peak, wall = 0.0, 0.0, 0.0
    for cwd in sorted({c for _, c in cmds}):
        cpu, p, w = timed_compiles([c for c, d in cmds if d == cwd], cwd, args["jobs"])
        total_cpu, peak, wall = total_cpu + cpu, max(peak, p), wall + w
    # What every source pays before its first function: a source holding only the support header, compiled
    # with the first source's command.
    header = os.path.join(work, "support_only.cpp")
    with open(header, "w") as f:
        f.write('#include "guest/generated_support.h"\n')
    e = entries[0]
    header_cpu, _, _ = timed_compiles([bare_command(e) + ["-c", header, "-o", header + ".o"]], e["directory"], 1)
    print(f"{name:>6}: {len(entries)} sources, {insns:6d} instructions, {total_bytes / insns:4.0f} bytes of C++ each; "
          f"compiler {total_cpu:7.1f} s CPU ({total_cpu / 60:5.2f} CPU-min, {wall:6.1f} s wall at -j{args['jobs']}) = "
          f"{1000 * total_cpu / insns:5.2f} ms per instruction (the support header alone {header_cpu:4.2f} s per source); "
          f"largest compiler process {peak:5.0f} MB", flush=True)


def real_rows(rows, args):
    """The bios and title rows: our BIOS from its profile and ELF, the default title from its EXE, ELF and seeds
    (the translator's own command lines in the build)."""
    b = args["build"]
    src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if "bios" in rows:
        run_real("bios", r"/bios/generated/OpenBIOS_\w+\.cpp$",
                 ["--bios", os.path.join(b, "bios", "OpenBIOS.toml"), "--elf", os.path.join(b, "bios", "OpenBIOS.elf")],
                 args)
    if "title" in rows:
        run_real("title", r"/firmware/demo/program/unit/demo_\w+\.cpp$",
                 ["--exe", os.path.join(b, "demo", "demo_program.exe"), "--seeds",
                  os.path.join(src, "firmware", "demo", "seeds.txt"), "--elf", os.path.join(b, "demo", "demo_program.elf")],
                 args)


def sizes_for(rng, total, choices):
    out = []
    while sum(out) < total:
        out.append(rng.choice(choices))
    return out


def main():
    argv = sys.argv[1:]
    if len(argv) < 4:
        sys.exit(__doc__)
    args = {"build": os.path.abspath(argv[0]), "translator": argv[1], "cc": argv[2], "work": os.path.abspath(argv[3]),
            "jobs": 4}
    # A statement of the generator compiles to about 8 guest instructions.
    long_statements, small_total, game_total, rows = 2500, 2500, 15000, ["small", "long", "game", "bios", "title"]
    rest = argv[4:]
    while rest:
        flag = rest.pop(0)
        if flag == "--long":
            long_statements = int(rest.pop(0))
        elif flag == "--small":
            small_total = int(rest.pop(0))
        elif flag == "--game":
            game_total = int(rest.pop(0)) // 8
        elif flag == "--jobs":
            args["jobs"] = int(rest.pop(0))
        elif flag == "--rows":
            rows = rest.pop(0).split(",")
        else:
            sys.exit(__doc__)
    rng = random.Random(31)
    if "small" in rows:
        run("small", sizes_for(rng, small_total, [2, 4, 8, 15, 30, 60]), args, 1, 4)
    if "long" in rows:
        run("long", [long_statements], args, 2, 1)
    if "game" in rows:
        # Functions of about 50 to 5,000 instructions, most of them small, as in a game.
        run("game", sizes_for(rng, game_total, [6, 6, 12, 12, 25, 25, 50, 100, 200, 400, 620]), args, 3, 16)
    real_rows(rows, args)


if __name__ == "__main__":
    main()
