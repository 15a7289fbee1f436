#!/usr/bin/env python3
# Seed inputs for the package fuzz targets.  usage: make_seeds.py inflate|zip <corpus dir>
import io
import os
import sys
import zipfile
import zlib

kind, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
text = b"".join(b"line %d of a manifest-like text\n" % i for i in range(200))

if kind == "inflate":
    for level in (0, 1, 6, 9):
        for strategy in (zlib.Z_DEFAULT_STRATEGY, zlib.Z_FIXED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE):
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
            stream = c.compress(text[: 300 + level * 200]) + c.flush()
            # 0x80: the expected size is what zlib makes of the stream (second byte 1: unchanged).
            open(os.path.join(out, f"seed_{level}_{strategy}"), "wb").write(b"\x80\x01" + stream)
else:
    manifest = (b'format_version = 6\nid = "seed"\nversion = "1.0.0"\nname = "Seed"\n\n[[target]]\n'
                b'game_id = "SLUS-01234"\n\n[[feature]]\nid = "main"\nname = "Main"\n')
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        b = io.BytesIO()
        with zipfile.ZipFile(b, "w", method) as z:
            z.writestr("manifest.toml", manifest)
            z.writestr("data/a.txt", text[:500])
            z.writestr("data/", b"")
            z.writestr("sub\\b.bin", bytes(range(256)))
        open(os.path.join(out, f"seed_{method}.zip"), "wb").write(b.getvalue())
