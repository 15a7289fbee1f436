#!/usr/bin/env python3
"""Writes the hook-site test's game.toml: the sites are the site program's symbols (read with nm), the
clamp sites' expected words come from the PS-X EXE."""
import struct
import subprocess
import sys

nm, elf, exe, seeds, out = sys.argv[1:6]
symbols = {}
for line in subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3:
        symbols[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
data = open(exe, "rb").read()
load = struct.unpack_from("<I", data, 0x18)[0]


def word(address):
    return struct.unpack_from("<I", data, 0x800 + address - load)[0]


mods = ", ".join(f'"0x{symbols[s]:08X}"' for s in ("mod_plain", "mod_branch", "mod_data"))
clamps = ""
for name, limit in (("clamp_mid", 1000), ("clamp_slot", -10)):
    a = symbols[name]
    clamps += f'\n[[draw_distance.clamp]]\naddress = "0x{a:08X}"\nexpected = "0x{word(a):08X}"\nreg = 8\nmax = {limit}\n'
with open(out, "w") as f:
    f.write(f'[game]\nname = "Sites"\nexe = "{exe}"\nload_address = "0x{load:08X}"\n'
            f'entry_pc = "0x{symbols["run_tests"]:08X}"\ntext_size = "0x1000"\nstack_base = "0x801FFFF0"\n\n'
            f'[recompiler]\nseeds = "{seeds}"\nout_stem = "sites"\ndiscovery = "reachable"\n'
            f'mod_instruction_sites = [{mods}]\n{clamps}')
