#!/usr/bin/env python3
"""The title profile fingerprint, built from its byte layout and hashed by hashlib.

usage: title_profile_fingerprint.py <content hash> <simulation id> <profile id> <mode bits> <selected mode>
       <rollback> <savestates> <bios> <texture banks> <renderer id> [<package> <feature> <settings fp>
       <trusted name> <trusted value>]
Every text goes in with its terminating zero byte; "-" stands for an absent or empty text.
"""
import hashlib
import sys

DOMAIN = b"corvaline title profile digest"
assert len(DOMAIN) == 30


def text(value):
    return (b"" if value == "-" else value.encode()) + b"\0"


def main(a):
    content, sim, profile, bits, mode, rollback, saves, bios, banks, renderer = a[:10]
    bits, mode = int(bits), int(mode)
    data = DOMAIN + b"\0" + text(content.lower()) + text(sim) + text(profile)
    data += bytes([bits & 0xFF, mode if bits else 0] + [1 if int(v) else 0 for v in (rollback, saves, bios, banks)])
    data += text(renderer if mode != 0 else "-")
    if len(a) > 10:
        package, feature, settings, name, value = a[10:15]
        data += text(package) + text(feature) + text(settings) + text(renderer) + text(name) + text(value)
    print(hashlib.sha256(data).hexdigest())


main(sys.argv[1:])
