#!/usr/bin/env python3
"""Builds a mod package for the default title with Python's zipfile.

usage: make_mod_package.py patches|overlay|derived|bezel|loading|hooks EXE DISC_BIN WORK OUT_ZIP
       patches: a "main_exe" patch of the greeting and a "disc_user" patch of the interrupt line (LBA by isoinfo -l)
       overlay: a disc overlay range whose expected stock digest the disc does not match
       derived: a derived disc, DISC_BIN with the greeting changed in the program's sectors, as a VCDIFF by xdelta3
       bezel: a feature with the "psx.bezel" built-in and its artwork (a 2x2 PNG), and the plugin "demo.frames"
       loading: a feature "speed" with the "psx.cd-speed" built-in and a feature "fast" with "psx.fast-loading"
       hooks: a feature with the plugin "demo.hooks" (its guest-address hooks are the test's own)
Prints nothing; exits 1 with a message on a problem.
"""
import hashlib
import os
import struct
import subprocess
import sys
import zipfile
import zlib


def fail(text):
    sys.stderr.write(text + "\n")
    sys.exit(1)


def program_lba(disc_bin, work):
    raw = open(disc_bin, "rb").read()
    iso = os.path.join(work, "cooked.iso")
    with open(iso, "wb") as f:
        for at in range(0, len(raw) - 2351, 2352):
            f.write(raw[at + 24:at + 24 + 2048])
    listing = subprocess.run(["isoinfo", "-l", "-i", iso], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        if "CRVL_000.01" in line and "[" in line:
            return int(line[line.index("[") + 1:line.index("]")].split()[0])
    fail("program not found on the disc")


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x20\x40\x60" * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main():
    mode, exe, disc_bin, work, out = sys.argv[1:6]
    program = open(exe, "rb").read()
    exe_sha = hashlib.sha256(program).hexdigest()
    text_start = struct.unpack_from("<I", program, 0x18)[0]
    greeting = program.find(b"corvaline demo")
    line = program.find(b"interrupts: vblank")
    if greeting < 0 or line < 0:
        fail("texts not found in the program")
    head = 'id = "demo.mod"\nversion = "1.0.0"\nname = "Demo mod"\n'
    files = {}
    if mode == "patches":
        lba = program_lba(disc_bin, work)
        manifest = ("format_version = 9\n" + head + '[[target]]\ngame_id = "CRVL_000.01"\nexe_sha256 = "%s"\n' % exe_sha +
                    '[[feature]]\nid = "f"\nname = "Texts"\ndefault_enabled = true\n' +
                    '[[patch]]\nfeature = "f"\ntarget = "main_exe"\naddress = %d\nexpected = "%s"\nreplace = "%s"\n' %
                    (text_start + greeting - 0x800, b"corvaline demo".hex(), b"corvaline mod!".hex()) +
                    '[[patch]]\nfeature = "f"\ntarget = "disc_user"\noffset = %d\nexpected = "%s"\nreplace = "%s"\n' %
                    (lba * 2048 + line, b"interrupts".hex(), b"INTERRUPTS".hex()))
    elif mode == "bezel":
        files["bezel.png"] = tiny_png()
        manifest = ("format_version = 9\n" + head + '[[target]]\ngame_id = "CRVL_000.01"\nexe_sha256 = "%s"\n' % exe_sha +
                    '[[feature]]\nid = "look"\nname = "Look"\ndefault_enabled = true\n' +
                    '[[plugin]]\nfeature = "look"\nid = "psx.bezel"\n' +
                    '[[plugin]]\nfeature = "look"\nid = "demo.frames"\n' +
                    '[[resource]]\nfeature = "look"\nid = "artwork"\nlabel = "Artwork"\nformat = "file"\n'
                    'default = "bezel.png"\n')
    elif mode == "loading":
        manifest = ("format_version = 9\n" + head + '[[target]]\ngame_id = "CRVL_000.01"\nexe_sha256 = "%s"\n' % exe_sha +
                    '[[feature]]\nid = "speed"\nname = "Disc speed"\ndefault_enabled = false\n' +
                    '[[feature]]\nid = "fast"\nname = "Fast loading"\ndefault_enabled = false\n' +
                    '[[plugin]]\nfeature = "speed"\nid = "psx.cd-speed"\n' +
                    '[[plugin]]\nfeature = "fast"\nid = "psx.fast-loading"\n')
    elif mode == "hooks":
        manifest = ("format_version = 9\n" + head + '[[target]]\ngame_id = "CRVL_000.01"\nexe_sha256 = "%s"\n' % exe_sha +
                    '[[feature]]\nid = "f"\nname = "Hooks"\ndefault_enabled = true\n' +
                    '[[plugin]]\nfeature = "f"\nid = "demo.hooks"\n')
    elif mode == "overlay":
        # A disc overlay whose expected stock bytes are not what the disc holds.
        files["payload.bin"] = b"0123456789abcdef"
        disc_sha = hashlib.sha256(open(disc_bin, "rb").read()).hexdigest()
        manifest = ("format_version = 9\n" + head + '[[target]]\ngame_id = "CRVL_000.01"\ndisc_sha256 = "%s"\n' % disc_sha +
                    '[[feature]]\nid = "f"\nname = "Overlay"\ndefault_enabled = true\n' +
                    '[[overlay]]\nfeature = "f"\ntarget = "disc_raw"\noffset = 0\nfile = "payload.bin"\n'
                    'sha256 = "%s"\nexpected_sha256 = "%s"\n' % (hashlib.sha256(files["payload.bin"]).hexdigest(), "0" * 64))
    else:
        lba = program_lba(disc_bin, work)
        stock = open(disc_bin, "rb").read()
        sector, within = divmod(greeting, 2048)
        at = (lba + sector) * 2352 + 24 + within
        if stock[at:at + 14] != b"corvaline demo":
            fail("greeting crosses a sector")
        target = stock[:at] + b"corvaline DISC" + stock[at + 14:]
        target_path = os.path.join(work, "target.bin")
        open(target_path, "wb").write(target)
        delta = os.path.join(work, "disc.vcdiff")
        subprocess.run(["xdelta3", "-e", "-f", "-s", disc_bin, target_path, delta], check=True)
        patch = open(delta, "rb").read()
        files["disc.vcdiff"] = patch
        manifest = ("format_version = 1\n" + head + '[[target]]\ngame_id = "CRVL_000.01"\n' +
                    '[[derived_disc]]\npatch = "disc.vcdiff"\noutput_size = %d\npatch_sha256 = "%s"\noutput_sha256 = "%s"\n' %
                    (len(target), hashlib.sha256(patch).hexdigest(), hashlib.sha256(target).hexdigest()))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.toml", manifest)
        for name, data in files.items():
            z.writestr(name, data)


main()
