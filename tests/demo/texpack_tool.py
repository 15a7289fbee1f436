#!/usr/bin/env python3
"""Texture packs of the default title, as Python's zlib and struct see them.

  texpack_tool.py name TEXTURE.bin CLUT.bin   prints a hash-list replacement's name, "<crc>-<crc>.png": zlib.crc32
                                              of the texture's halfwords and of the CLUT's (low byte first)
  texpack_tool.py hdres SLOT.hdres PACK       prints a save slot's residency: its magic, version, pack id and the
                                              blob's magic and record count; then the pack id of the PNGs in PACK
                                              (FNV-1a over their sorted keys, each 8 bytes low first; 0 becomes 1);
                                              then the texture CRC of each record
"""
import os
import struct
import sys
import zlib


def pack_id(folder):
    keys = []
    for name in os.listdir(folder):
        if name.lower().endswith(".png"):
            first, second = name[:-4].split("-")
            keys.append(int(first, 16) << 32 | int(second, 16))
    h = 2166136261
    for key in sorted(keys):
        for byte in struct.pack("<Q", key):
            h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h or 1


def main(argv):
    if len(argv) == 4 and argv[1] == "name":
        texture = open(argv[2], "rb").read()
        clut = open(argv[3], "rb").read()
        print("%08x-%08x.png" % (zlib.crc32(texture), zlib.crc32(clut)))
        return 0
    if len(argv) == 4 and argv[1] == "hdres":
        data = open(argv[2], "rb").read()
        magic, version, _vram_crc, pack = struct.unpack_from("<4sIII", data, 0)
        blob_magic, _blob_version, _next_lo, _next_hi, count, _reserved = struct.unpack_from("<4sIIIII", data, 16)
        print(magic.decode("latin-1"), version, pack, blob_magic.decode("latin-1"), count)
        print(pack_id(argv[3]))
        at = 16 + 24
        for _ in range(count):
            _id_lo, _id_hi, crc, _w, _h, pieces = struct.unpack_from("<IIIHHI", data, at)
            print("%08x" % crc)
            at += 20 + 12 * pieces
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
