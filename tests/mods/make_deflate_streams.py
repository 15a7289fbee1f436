#!/usr/bin/env python3
# Writes raw DEFLATE streams made by zlib, each beside its input: <name>.in and <name>.deflate, and a list of
# the names in index.txt.  usage: make_deflate_streams.py <out dir>
import os
import random
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(1234)

words = [b"the", b"package", b"manifest", b"version", b"feature", b"disc", b"sector", b"of", b"and", b"texture",
         b"overlay", b"a", b"patch", b"resource", b"\n", b"id", b"=", b"\"", b"1.0.0", b"[[features]]"]
text = b" ".join(rng.choice(words) for _ in range(40000))
binary = bytes(rng.getrandbits(8) for _ in range(120000))
# Literal-heavy: mostly random with short repeats sprinkled in.
mixed = bytearray()
while len(mixed) < 150000:
    if rng.random() < 0.2 and len(mixed) > 300:
        start = rng.randrange(len(mixed) - 260)
        mixed += mixed[start:start + rng.randrange(3, 260)]
    else:
        mixed += bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 40)))
mixed = bytes(mixed)
runs = b"\x00" * 70000 + b"ab" * 4000 + bytes(range(256)) * 20
sources = {"text": text, "binary": binary, "mixed": mixed, "runs": runs}

strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "filtered": zlib.Z_FILTERED, "huffman": zlib.Z_HUFFMAN_ONLY,
              "rle": zlib.Z_RLE, "fixed": zlib.Z_FIXED}
names = []


def emit(name, data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY, mem=8, wbits=-15):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem, strategy)
    stream = c.compress(data) + c.flush()
    assert zlib.decompress(stream, wbits) == data
    open(os.path.join(out, name + ".in"), "wb").write(data)
    open(os.path.join(out, name + ".deflate"), "wb").write(stream)
    names.append(name)


for src, data in sources.items():
    for level in range(10):
        emit(f"{src}_level{level}", data, level=level)
    for sname, strategy in strategies.items():
        emit(f"{src}_{sname}", data, level=9, strategy=strategy)
    for mem in (1, 9):
        emit(f"{src}_mem{mem}", data, level=6, mem=mem)
    emit(f"{src}_window9", data, level=9, wbits=-9)
emit("empty", b"")
emit("empty_level0", b"", level=0)
emit("stored_65535", bytes(rng.getrandbits(8) for _ in range(65535)), level=0)
emit("stored_65536", bytes(rng.getrandbits(8) for _ in range(65536)), level=0)
emit("run258_distance1", b"q" + b"z" * (258 * 40), level=9)
emit("run258_rle", b"z" * (258 * 40 + 1), level=9, strategy=zlib.Z_RLE)
# A flush in the middle leaves an empty stored block inside the stream.
c = zlib.compressobj(6, zlib.DEFLATED, -15)
stream = c.compress(text[:5000]) + c.flush(zlib.Z_SYNC_FLUSH) + c.compress(text[5000:9000]) + c.flush()
open(os.path.join(out, "sync_flush.in"), "wb").write(text[:9000])
open(os.path.join(out, "sync_flush.deflate"), "wb").write(stream)
names.append("sync_flush")
open(os.path.join(out, "index.txt"), "w").write("\n".join(names) + "\n")
