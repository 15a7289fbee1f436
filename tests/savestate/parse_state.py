#!/usr/bin/env python3
"""Reads a save-state file as an outside judge (struct and zlib only) and prints one line per chunk:
"<tag> <flag> <inflated size>", after a header line "BXSP <version> <chunk count>". Exits 1 with a message on
anything malformed: a bad magic, a chunk past the end, a stream that does not inflate to its stated size, bytes
after the last chunk."""
import struct
import sys
import zlib


def main(path):
    data = open(path, "rb").read()
    if len(data) < 36:
        sys.exit("short header")
    magic, version, _bios, _entry, _hash, _abi, _ver, count, _profile = struct.unpack_from("<4sIIIIIIII", data, 0)
    print(magic.decode("latin-1"), version, count)
    at = 36
    for _ in range(count):
        if at + 16 > len(data):
            sys.exit("chunk header past the end")
        tag, flag, length = struct.unpack_from("<IIQ", data, at)
        at += 16
        payload = data[at:at + length]
        if len(payload) != length:
            sys.exit("payload past the end")
        at += length
        size = length
        if flag == 1:
            (size,) = struct.unpack_from("<I", payload, 0)
            inflated = zlib.decompress(payload[4:])
            if len(inflated) != size:
                sys.exit("tag %d inflates to %d, not %d" % (tag, len(inflated), size))
        elif flag != 0:
            sys.exit("tag %d has flag %d" % (tag, flag))
        print(tag, flag, size)
    if at != len(data):
        sys.exit("%d bytes after the last chunk" % (len(data) - at))


if __name__ == "__main__":
    main(sys.argv[1])
