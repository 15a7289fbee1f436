#!/usr/bin/env python3
"""Checkpoint pictures of the default title, through Pillow.

  picture_tool.py write IN.ppm OUT.png   writes a compressed PNG of a PPM picture
  picture_tool.py digest IN.png          prints "width height sha256" of the picture's RGB bytes
  picture_tool.py ppm IN.png OUT.ppm     writes the picture's RGB rows, top row first, as a binary PPM
  picture_tool.py fill W H R G B OUT     writes an opaque W x H picture of one colour (a .webp lossless)
  picture_tool.py size IN                prints "width height"
"""
import hashlib
import sys

from PIL import Image


def main(argv):
    if len(argv) == 4 and argv[1] == "write":
        Image.open(argv[2]).convert("RGB").save(argv[3], optimize=True)
        return 0
    if len(argv) == 3 and argv[1] == "digest":
        img = Image.open(argv[2]).convert("RGB")
        print(img.width, img.height, hashlib.sha256(img.tobytes()).hexdigest())
        return 0
    if len(argv) == 4 and argv[1] == "ppm":
        Image.open(argv[2]).convert("RGB").save(argv[3], format="PPM")
        return 0
    if len(argv) == 8 and argv[1] == "fill":
        w, h, r, g, b = (int(v) for v in argv[2:7])
        Image.new("RGBA", (w, h), (r, g, b, 255)).save(argv[7], lossless=True)
        return 0
    if len(argv) == 3 and argv[1] == "size":
        img = Image.open(argv[2])
        print(img.width, img.height)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
