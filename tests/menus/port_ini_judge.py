#!/usr/bin/env python3
"""Reads a "trevand-port.ini" as written by the program (a banner comment, then key=value lines) and checks keys.

Usage: port_ini_judge.py PATH [key=value | !key]...
  key=value  the key is present with exactly that value
  !key       the key is absent
"""
import sys


def main():
    path = sys.argv[1]
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    lines = text.split("\n")
    if not lines[0].startswith("#"):
        print("port_ini_judge: no banner line", file=sys.stderr)
        return 1
    entries = {}
    for line in lines[1:]:
        if not line:
            continue
        key, sep, value = line.partition("=")
        if not sep:
            print("port_ini_judge: line without '=': %r" % line, file=sys.stderr)
            return 1
        entries[key] = value
    if list(entries) != sorted(entries):
        print("port_ini_judge: keys out of order", file=sys.stderr)
        return 1
    bad = 0
    for want in sys.argv[2:]:
        if want.startswith("!"):
            if want[1:] in entries:
                print("port_ini_judge: %s present (%r)" % (want[1:], entries[want[1:]]), file=sys.stderr)
                bad = 1
            continue
        key, _, value = want.partition("=")
        if entries.get(key) != value:
            print("port_ini_judge: %s is %r, expected %r" % (key, entries.get(key), value), file=sys.stderr)
            bad = 1
    return bad


if __name__ == "__main__":
    sys.exit(main())
