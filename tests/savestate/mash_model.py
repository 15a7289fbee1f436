#!/usr/bin/env python3
"""The self-check's input masher, written from its description as an outside model: prints one 16-bit button
word per frame (hex) for a seed, a rate and a frame count given on the command line."""
import sys

TABLE = [0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000, 0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200]
M = 0xFFFFFFFF


def xs(x):
    x ^= (x << 13) & M
    x ^= x >> 17
    x ^= (x << 5) & M
    return x or 0xA5A5A5A5


def main(seed, rate, frames):
    seed = seed or 1
    word, hold = 0xFFFF, 0
    for _ in range(frames):
        if hold > 0:
            hold -= 1
        else:
            d = xs(seed)
            if d % 100 < rate:
                s = xs(d)
                extra = s % 3
                l = xs(s)
                mask = TABLE[l % 12]
                for _ in range(extra):
                    l = xs(l)
                    mask |= TABLE[l % 12]
                o = xs(l)
                if o % 100 < 8:
                    mask |= 0x0008
                word = ~mask & 0xFFFF
                seed = xs(o)
                hold = seed % 3 + 1
            else:
                s = xs(d)
                word, seed, hold = 0xFFFF, s, s % 3
        print("%04x" % word)


if __name__ == "__main__":
    main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]))
