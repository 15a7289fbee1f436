#!/usr/bin/env python3
"""Builds a BIOS module: the user's own dump of a known console BIOS, recompiled into a library that the runtime
loads and registers as a second BIOS backend.

    bios_module_build.py --dump PATH --toolchain DIR --stem MODEL --out MODULE --flavor 2 --arch-abi linux-x64
                         --compiler gcc|tcc [--tcc PATH] [--gcc PATH]

The dump is translated with the BIOS profile beside it (the dump's path with ".toml" in place of its extension,
as our bundled BIOS keeps its own) by the recompiler in the toolchain folder ("corvaline-bios", its BIOS module
form: one C file over guest/overlay_abi.h with the four psx_bios_module_* exports), compiled by cc or tcc into
MODULE, and checked by loading it. Progress lines, which the runtime turns into its progress display:

    dump: ...        the dump and its profile
    emit: ...        the translation
    compile: ...     the C compiler
    self-check: ...  the module's exports
    PSX_BIOS_MODULE_PUBLISHED <module path>

No profile ships for the console images: without one the build stops at "dump:" with exit status 1.
"""
import argparse
import ctypes
import os
import subprocess
import sys
import tempfile
import zlib

BIOS_SIZE = 0x80000
ABI_TAG = 0x20002
CODEGEN_HASH = 0x0BEA7895
CC_FLAGS = ["-O2", "-shared", "-fPIC", "-fvisibility=hidden", "-Wl,-z,defs"]
EXPORTS = ["psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init", "psx_bios_module_backend"]


def line(prefix, text):
    print("%s %s" % (prefix, text), flush=True)


def fail(prefix, text):
    line(prefix, text)
    sys.exit(1)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Builds a BIOS module from a BIOS dump.")
    p.add_argument("--dump", required=True)
    p.add_argument("--toolchain", required=True)
    p.add_argument("--stem", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--flavor", default="2")
    p.add_argument("--arch-abi", default="linux-x64")
    p.add_argument("--compiler", choices=["gcc", "tcc"], default="gcc")
    p.add_argument("--tcc")
    p.add_argument("--gcc")
    return p.parse_args(argv)


def compile_command(args, c_path, out_path):
    include = os.path.join(args.toolchain, "include")
    if args.compiler == "tcc":
        tcc = args.tcc or os.path.join(args.toolchain, "tcc", "tcc")
        return [tcc, "-shared", "-I" + include, "-o", out_path, c_path]
    return [args.gcc or "cc"] + CC_FLAGS + ["-I" + include, "-o", out_path, c_path]


def self_check(path):
    """The module's four exports, its ABI tag and its code-generator hash; the problem, or None."""
    try:
        lib = ctypes.CDLL(os.path.abspath(path))
    except OSError as e:
        return "cannot load: %s" % e
    for name in EXPORTS:
        if not hasattr(lib, name):
            return "export %s missing" % name
    lib.psx_bios_module_abi.restype = ctypes.c_uint32
    lib.psx_bios_module_codegen_hash.restype = ctypes.c_uint32
    if lib.psx_bios_module_abi() != ABI_TAG:
        return "ABI tag %08x" % lib.psx_bios_module_abi()
    if lib.psx_bios_module_codegen_hash() != CODEGEN_HASH:
        return "codegen hash %08x" % lib.psx_bios_module_codegen_hash()
    return None


def main(argv):
    args = parse_args(argv)
    try:
        with open(args.dump, "rb") as f:
            image = f.read(BIOS_SIZE + 1)
    except OSError as e:
        fail("dump:", "cannot read %s: %s" % (args.dump, e.strerror))
    if len(image) != BIOS_SIZE:
        fail("dump:", "%s holds %d bytes, not %d" % (args.dump, len(image), BIOS_SIZE))
    profile = os.path.splitext(args.dump)[0] + ".toml"
    line("dump:", "%s (%s, CRC %08X)" % (args.dump, args.stem, zlib.crc32(image)))
    if not os.path.isfile(profile):
        fail("dump:", "no BIOS profile beside the dump (%s): modules for console BIOS dumps need a BIOS profile "
             "that the project does not ship" % profile)
    builder = os.path.join(args.toolchain, "corvaline-bios")
    out_dir = os.path.dirname(os.path.abspath(args.out))
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=out_dir) as work:
        c_path = os.path.join(work, args.stem + ".c")
        line("emit:", "%s --bios-module %s" % (builder, profile))
        r = subprocess.run([builder, "--bios-module", profile, "--dump", args.dump, "--out-c", c_path])
        if r.returncode != 0 or not os.path.isfile(c_path):
            fail("emit:", "the recompiler failed (status %d)" % r.returncode)
        tmp = os.path.join(work, os.path.basename(args.out))
        cmd = compile_command(args, c_path, tmp)
        line("compile:", " ".join(cmd))
        if subprocess.run(cmd).returncode != 0:
            fail("compile:", "the C compiler failed")
        problem = self_check(tmp)
        if problem is not None:
            fail("self-check:", problem)
        line("self-check:", "exports, ABI tag and code-generator hash as the runtime expects")
        os.replace(tmp, args.out)
    line("PSX_BIOS_MODULE_PUBLISHED", args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
