#!/usr/bin/env python3
"""Texture dumps of a keyed pack, as Python and Pillow see them.

  dump_model.py model BLOB OUT   writes the RGBA a dump of the "CTEX" texture blob must hold: indices through the
                                 CLUT, 5-bit channels widened by (v*255+15)/31, alpha 0 for colour 0 and 255
                                 otherwise (nothing drawn semi-transparently)
  dump_model.py read DUMP OUT    writes the dump's RGBA as Pillow decodes it (the file must be RGBA) and prints
                                 "width height"
"""
import struct
import sys

from PIL import Image


def model(blob_path, out):
    blob = open(blob_path, "rb").read()
    bpp, colours, w, h, vw = struct.unpack("<HHHHH", blob[4:14])
    clut = struct.unpack("<%dH" % colours, blob[16:16 + colours * 2])
    rows = blob[16 + colours * 2:]
    per = 16 // bpp
    res = bytearray()
    for y in range(h):
        for x in range(w):
            at = (y * vw + x // per) * 2
            hw, = struct.unpack("<H", rows[at:at + 2])
            c = clut[(hw >> ((x % per) * bpp)) & ((1 << bpp) - 1)]
            ch = [((c >> s) & 31) * 255 + 15 for s in (0, 5, 10)]
            res += bytes([v // 31 for v in ch] + [0 if c == 0 else 255])
    open(out, "wb").write(res)


def read(dump, out):
    im = Image.open(dump)
    if im.mode != "RGBA":
        sys.stderr.write("%s: mode %s\n" % (dump, im.mode))
        return 1
    open(out, "wb").write(im.tobytes())
    print(im.size[0], im.size[1])
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "model":
        model(argv[2], argv[3])
        return 0
    if len(argv) == 4 and argv[1] == "read":
        return read(argv[2], argv[3])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
