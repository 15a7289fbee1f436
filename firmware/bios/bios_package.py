#!/usr/bin/env python3
"""Pads the linked BIOS to the 512 KB ROM size and writes its BIOS profile and seed list.

The profile's addresses (kernel copy window, call tables, the DeliverEvent return address) come from the
linked image's symbols, so they always describe the image next to them."""
import argparse
import hashlib
import subprocess
import sys

ROM_BASE = 0xBFC00000
ROM_SIZE = 524288


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16) & 0xFFFFFFFF
    return table


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--nm", required=True)
    ap.add_argument("--elf", required=True)
    ap.add_argument("--raw", required=True)
    ap.add_argument("--image", required=True)
    ap.add_argument("--profile", required=True)
    ap.add_argument("--seeds", required=True)
    ap.add_argument("--out-dir", required=True)
    args = ap.parse_args()

    with open(args.raw, "rb") as f:
        raw = f.read()
    if len(raw) > ROM_SIZE:
        sys.exit(f"bios_package: image is {len(raw)} bytes, more than the {ROM_SIZE}-byte ROM")
    image = raw + b"\xff" * (ROM_SIZE - len(raw))
    with open(args.image, "wb") as f:
        f.write(image)

    s = symbols(args.nm, args.elf)
    lma, vma, vma_end = s["__kernel_lma"], s["__kernel_vma"], s["__kernel_vma_end"]

    def rom_of(name):
        return lma + (s[name] - vma)

    def hx(v):
        return f'"{v:08X}"'

    vectors = [(0xA0, "a0_table", 0xB0), (0xB0, "b0_table", 0x60), (0xC0, "c0_table", 0x20)]
    lines = [
        "# BIOS profile of our open BIOS, written by the build from the linked image. Do not edit.",
        "[program]",
        'name = "OPENBIOS"',
        'id = "OPENBIOS"',
        f'rom = "{args.image}"',
        f"load_address = {hx(ROM_BASE)}",
        f"entry_pc = {hx(ROM_BASE)}",
        f"text_size = {hx(ROM_SIZE)}",
        "",
        "[program.image]",
        f'sha256 = "{hashlib.sha256(image).hexdigest()}"',
        "redistributable = true",
        "",
        "[recompiler]",
        f'seeds = "{args.seeds}"',
        f'out_dir = "{args.out_dir}"',
        "strict = true",
        'out_stem = "OpenBIOS"',
        "",
    ]
    for ram, table, count in vectors:
        lines += [
            "[[recompiler.bios_vectors]]",
            f"ram_addr = {hx(ram)}",
            "index_reg = 9",
            f"table_rom_addr = {hx(rom_of(table))}",
            f"table_count = {count}",
            f"table_ram_addr = {hx(s[table])}",
            "",
        ]
    lines += [
        "[recompiler.address_model]",
        'normalize_mask = "1FFFFFFF"',
        "",
        "[[recompiler.address_model.copy]]",
        'name = "kernel"',
        f"rom_lo = {hx(lma)}",
        f"rom_hi = {hx(lma + (vma_end - vma))}",
        f"ram_lo = {hx(vma)}",
        f"runtime_base = {hx(0)}",
        'dispatch_key = "ram"',
        "kernel_bless = true",
        "",
        "[recompiler.runtime_exports]",
        f"shell_entry_phys = {hx(0)}",
        f"deliver_event_ret = {hx(s['deliver_event_ret'])}",
        "",
    ]
    with open(args.profile, "w") as f:
        f.write("\n".join(lines))
    with open(args.seeds, "w") as f:
        f.write("# Seed addresses of our open BIOS (run addresses); the ELF symbols name the rest.\n")
        f.write(f"{ROM_BASE:08X} reset\n")
        f.write(f"{s['exception_handler']:08X} exception_handler\n")
        f.write(f"{s['deliver_event_ret']:08X} deliver_event_ret\n")


if __name__ == "__main__":
    main()
