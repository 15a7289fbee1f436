#!/usr/bin/env python3
"""Checkpoint pictures of the default title, through Pillow.

  picture_tool.py write IN.ppm OUT.png   writes a compressed PNG of a PPM picture
  picture_tool.py digest IN.png          prints "width height sha256" of the picture's RGB bytes
  picture_tool.py ppm IN.png OUT.ppm     writes the picture's RGB rows, top row first, as a binary PPM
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
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
