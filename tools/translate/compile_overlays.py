#!/usr/bin/env python3
"""Compiles the overlay regions of a capture store into native overlay libraries.

Reads the latest capture file and its history (the store path plus ".d/*.json", format "corvaline overlay capture
v3"), and for each distinct region (its load address and bytes) translates the code its dispatch entries reach
into C (the recompiler's --overlay form), compiles it with cc or tcc into the overlay cache folder of the game
(<out-dir>/<game id>/<compiler>/<arch>/<leaf>, the leaf formed as guest/overlay_abi.h says) as
"<region>_<key>.so" beside its ".ranges" manifest (entries the capture saw called through KUSEG or KSEG1 get a
library of their own in the "seg-kuseg" or "seg-kseg1" folder below), and announces each new library:

    PSX_SHARD_PUBLISHED <library path>
    PSX_SHARD_RESULT ok=N failed=N skipped=N

(region: the physical start of the run; key: the CRC-32 of the generated C, so a changed translation gets a new
name and an unchanged one is skipped). Exit status 0 when nothing failed, 1 otherwise.
"""
import argparse
import base64
import binascii
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import zlib

SCHEMA = "corvaline overlay capture v3"
# Segments code is dispatched through, and the folder below the compiler folder that holds their libraries.
KUSEG, KSEG0, KSEG1 = 0x00000000, 0x80000000, 0xA0000000
SEGMENT_FOLDERS = {KUSEG: "seg-kuseg", KSEG0: "", KSEG1: "seg-kseg1"}
ARCH = "linux-x64"
CC_FLAGS = ["-O2", "-shared", "-fPIC", "-fvisibility=hidden", "-Wl,-z,defs"]


def note(text):
    print("compile_overlays: " + text, file=sys.stderr, flush=True)


def hex_word(text, what):
    if not isinstance(text, str) or not re.fullmatch(r"0x[0-9A-Fa-f]{1,8}", text):
        raise ValueError("%s is not a hexadecimal word: %r" % (what, text))
    return int(text, 16)


def read_capture(path):
    """The regions of one capture file: a list of (load address, bytes, dispatch entries)."""
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    try:
        data = json.loads(text)
    except RecursionError:
        # The decoder recurses once per nesting level; a capture is never nested that deep.
        raise ValueError("nested too deeply to be a capture file")
    if not isinstance(data, list):
        raise ValueError("a capture file holds a JSON array")
    regions = []
    for i, obj in enumerate(data):
        if not isinstance(obj, dict) or obj.get("schema") != SCHEMA:
            raise ValueError("object %d is not a %r object" % (i, SCHEMA))
        load = hex_word(obj.get("load_addr"), "load_addr")
        try:
            raw = base64.b64decode(obj.get("bytes_b64", ""), validate=True)
        except (binascii.Error, TypeError) as e:
            raise ValueError("object %d: bytes_b64: %s" % (i, e))
        size = obj.get("size")
        if not isinstance(size, int) or size != len(raw) or size % 4 != 0 or size == 0:
            raise ValueError("object %d: size %r does not match its %d bytes" % (i, size, len(raw)))
        entries = obj.get("dispatch_entry_pcs", [])
        if not isinstance(entries, list):
            raise ValueError("object %d: dispatch_entry_pcs is not a list" % i)
        seeds = {KSEG0: {hex_word(e, "a dispatch entry") for e in entries}}
        planes = obj.get("dispatch_entry_segments", {})
        if not isinstance(planes, dict):
            raise ValueError("object %d: dispatch_entry_segments is not an object" % i)
        for name, segment in (("kuseg", KUSEG), ("kseg1", KSEG1)):
            plane = planes.get(name, [])
            if not isinstance(plane, list):
                raise ValueError("object %d: dispatch_entry_segments.%s is not a list" % (i, name))
            seeds[segment] = {hex_word(e, "a %s dispatch entry" % name) for e in plane}
        regions.append((load, raw, seeds))
    return regions


def cache_dir(args, compiler):
    """The folder the runtime scans for this compiler's libraries of the game."""
    out = subprocess.run([args.recompiler, "--game-identity", args.game_toml], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError((out.stderr or out.stdout).strip() or "the recompiler could not read " + args.game_toml)
    game_id, identity = out.stdout.split()
    header = os.path.join(args.runtime_include, "guest", "overlay_abi.h")
    with open(header, encoding="utf-8") as f:
        text = f.read()
    values = {}
    for name in ("OVERLAY_CODEGEN_GENERATION", "OVERLAY_CODEGEN_HASH", "OVERLAY_FLAVOUR"):
        m = re.search(r"#define %s (0x[0-9A-Fa-f]+|[0-9]+)u" % name, text)
        if not m:
            raise RuntimeError("%s does not define %s" % (header, name))
        values[name] = int(m.group(1), 0)
    leaf = "cg%u_%08x_gc%08x_f%u" % (values["OVERLAY_CODEGEN_GENERATION"], values["OVERLAY_CODEGEN_HASH"],
                                     int(identity, 16), values["OVERLAY_FLAVOUR"])
    return os.path.join(args.out_dir, game_id, compiler, ARCH, leaf)


def compile_command(args, c_path, library):
    if args.compiler == "tcc":
        return [args.tcc or "tcc", "-shared", "-I" + args.runtime_include, "-o", library, c_path]
    return [args.gcc or "cc"] + CC_FLAGS + ["-I" + args.runtime_include, "-o", library, c_path]


def parse_miscompile(text):
    """ADDRESS or ADDRESS=INSTRUCTION (hexadecimal) as (address, instruction or None)."""
    address, _, instruction = text.partition("=")
    return int(address, 16), int(instruction, 16) if instruction else None


def miscompiled_here(miscompile, load, raw):
    """Whether the region holds the word to translate wrongly (and, when given, that instruction there: overlays
    linked at one address share the word's address)."""
    if miscompile is None or not load <= miscompile[0] < load + len(raw) - 3:
        return False
    at = miscompile[0] - load
    return miscompile[1] is None or int.from_bytes(raw[at:at + 4], "little") == miscompile[1]


def build_region(args, folder, work, load, raw, seeds):
    """'ok' with the library path, 'skipped' or 'failed'."""
    region = load & 0x1FFFFFFF
    stem = os.path.join(work, "%08x_%08x" % (load, zlib.crc32(raw)))
    with open(stem + ".bin", "wb") as f:
        f.write(raw)
    with open(stem + ".seeds", "w") as f:
        f.write("".join("%08X\n" % s for s in seeds))
    translate = [args.recompiler, "--overlay", stem + ".bin", "--load-addr", "%08X" % load, "--seeds", stem + ".seeds",
                 "--out-c", stem + ".c", "--ranges", stem + ".ranges"]
    if miscompiled_here(args.miscompile, load, raw):
        translate += ["--miscompile", "%08X" % args.miscompile[0]]
    if subprocess.run(translate).returncode != 0:
        note("region 0x%08X: the translation failed" % load)
        return "failed", None
    with open(stem + ".c", "rb") as f:
        key = zlib.crc32(f.read())
    name = "%08x_%08x" % (region, key)
    library = os.path.join(folder, name + ".so")
    if os.path.exists(library) and os.path.exists(os.path.join(folder, name + ".ranges")):
        return "skipped", None
    temporary = os.path.join(work, name + ".so")
    if subprocess.run(compile_command(args, stem + ".c", temporary)).returncode != 0:
        note("region 0x%08X: the compiler failed" % load)
        return "failed", None
    # The manifest first, then the library, each moved into place whole: the runtime reads the manifest of a
    # library it finds.
    for source, target in ((stem + ".ranges", os.path.join(folder, name + ".ranges")), (temporary, library)):
        staged = target + ".%d.tmp" % os.getpid()
        with open(source, "rb") as s, open(staged, "wb") as d:
            d.write(s.read())
            d.flush()
            os.fsync(d.fileno())
        os.replace(staged, target)
    return "ok", library


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--captures", required=True)
    p.add_argument("--game-toml", required=True)
    p.add_argument("--recompiler", required=True)
    p.add_argument("--runtime-include", required=True)
    p.add_argument("--project-root", default=".")
    p.add_argument("--out-dir", required=True)
    p.add_argument("--cps", action="store_true")
    p.add_argument("--compiler", choices=("gcc", "tcc"), default="gcc")
    p.add_argument("--gcc")
    p.add_argument("--tcc")
    p.add_argument("--miscompile", type=parse_miscompile,
                   help="test only: the guest word (hexadecimal) the translation computes wrongly on purpose, as "
                        "ADDRESS or ADDRESS=INSTRUCTION (only the region holding that instruction there)")
    args = p.parse_args()

    ok = failed = skipped = 0
    paths = [args.captures] if os.path.exists(args.captures) else []
    paths += sorted(glob.glob(os.path.join(glob.escape(args.captures + ".d"), "*.json")))
    regions = {}
    for path in paths:
        try:
            for load, raw, seeds in read_capture(path):
                # One library per region and segment: the runtime dispatches a segment's calls to its own.
                for segment, entries in seeds.items():
                    key = ((load & 0x1FFFFFFF) | segment, raw)
                    regions[key] = regions.get(key, set()) | {(e & 0x1FFFFFFF) | segment for e in entries}
        except (OSError, ValueError, UnicodeDecodeError) as e:
            note("%s: %s" % (path, e))
            failed += 1
    try:
        folder = cache_dir(args, args.compiler)
        for sub in SEGMENT_FOLDERS.values():
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
    except (OSError, RuntimeError, ValueError) as e:
        note(str(e))
        print("PSX_SHARD_RESULT ok=0 failed=%d skipped=0" % (failed + 1), flush=True)
        return 1
    with tempfile.TemporaryDirectory(prefix="compile_overlays_") as work:
        for (load, raw), seeds in sorted(regions.items()):
            if not seeds:
                if load & 0xE0000000 == KSEG0:
                    skipped += 1  # nothing dispatched there
                continue
            target = os.path.join(folder, SEGMENT_FOLDERS[load & 0xE0000000]).rstrip(os.sep)
            outcome, library = build_region(args, target, work, load, raw, sorted(seeds))
            if outcome == "ok":
                ok += 1
                print("PSX_SHARD_PUBLISHED " + library, flush=True)
            elif outcome == "skipped":
                skipped += 1
            else:
                failed += 1
    print("PSX_SHARD_RESULT ok=%d failed=%d skipped=%d" % (ok, failed, skipped), flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
