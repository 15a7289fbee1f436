#!/usr/bin/env python3
"""Packs a raw binary linked at a load address into a PS-X EXE (2048-byte header, payload padded to 2048).
The entry is the address of a symbol of the linked ELF file, read with nm."""
import struct
import subprocess
import sys

raw_path, out_path, load, nm, elf, symbol = sys.argv[1:7]
entry = None
for line in subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout.splitlines():
    parts = line.split()
    if len(parts) == 3 and parts[2] == symbol:
        entry = int(parts[0], 16) & 0xFFFFFFFF
if entry is None:
    sys.exit(f"pack_exe: {elf} has no symbol {symbol}")
payload = open(raw_path, "rb").read()
payload += b"\0" * (-len(payload) % 2048)
header = bytearray(2048)
header[0:8] = b"PS-X EXE"
struct.pack_into("<IIII", header, 0x10, entry, 0, int(load, 16), len(payload))
struct.pack_into("<II", header, 0x30, 0x801FFF00, 0)
with open(out_path, "wb") as f:
    f.write(bytes(header) + payload)
