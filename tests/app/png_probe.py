"""Reads a PNG with Python's zlib: checks the signature and every chunk CRC, inflates the image data and prints
"width height" then "r g b" for each x,y given on the command line (8-bit RGB, filter type 0 rows only)."""
import struct
import sys
import zlib

data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
pos, idat, width, height = 8, b"", 0, 0
while pos < len(data):
    (length,) = struct.unpack(">I", data[pos:pos + 4])
    kind = data[pos + 4:pos + 8]
    body = data[pos + 8:pos + 8 + length]
    (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
    assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "crc of " + kind.decode()
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        assert depth == 8 and colour == 2, "8-bit RGB"
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * 3 + 1
assert len(raw) == height * stride, "image size"
print(width, height)
for point in sys.argv[2:]:
    x, y = (int(v) for v in point.split(","))
    row = raw[y * stride:(y + 1) * stride]
    assert row[0] == 0, "filter"
    print(*row[1 + 3 * x:4 + 3 * x])
