"""Reads a report or dump with Python's json and prints the fields the tests compare, one "key=value" a line.

  read_report.py report FILE      reason, exit_origin, the crash section and the first native return address
  read_report.py dumps FOLDER     one line per freeze dump: its class name and the main-stack addresses
  read_report.py fields GLOB K..  the named fields of each file the pattern matches, "key=value" joined by spaces
  read_report.py heartbeat FILE N parses the heartbeat until N distinct versions were seen (or 300 s passed, a
                                  guard against a hang: the child keeps writing new ones until this has read)
"""
import glob
import json
import os
import sys
import time


def report(path):
    with open(path, "rb") as f:
        d = json.loads(f.read().decode("utf-8"))
    print("reason=" + d["reason"])
    print("exit_origin=" + d["exit_origin"])
    print("cpu=" + ("null" if d["cpu"] is None else "set"))
    seh = d.get("seh")
    if seh is not None:
        print("seh.code=" + seh["code"])
        print("seh.access=" + seh["access"])
        print("seh.fault_addr=" + seh["fault_addr"])
        print("seh.rip=" + seh["rip"])
        print("seh.module=" + seh["module"])
        print("seh.module_offset=" + seh["module_offset"])
        print("seh.thread_id=%d" % seh["thread_id"])
        print("seh.stack_scan=%d" % len(seh["stack_scan"]))
    ns = d["native_stack"]
    frames = ns["frames"] if ns else []
    print("native.count=%d" % len(frames))
    if frames:
        print("native.first=" + frames[0]["rva"])


def dumps(folder):
    for path in sorted(glob.glob(os.path.join(folder, "psx_freeze_dump_*.json"))):
        with open(path, "rb") as f:
            d = json.loads(f.read().decode("utf-8"))
        addrs = ",".join(e.get("rva", "") for e in d["main_stack"] if "rva" in e)
        print("dump=%s main_stack=%s" % (d["wedge_kind_name"], addrs))


def fields(pattern, keys):
    for path in sorted(glob.glob(pattern)):
        with open(path, "rb") as f:
            d = json.loads(f.read().decode("utf-8"))
        print(" ".join("%s=%s" % (k, d[k]) for k in keys))


def heartbeat(path, wanted):
    seen = set()
    deadline = time.monotonic() + 300
    while len(seen) < wanted and time.monotonic() < deadline:
        try:
            with open(path, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            time.sleep(0.01)
            continue
        d = json.loads(text.decode("utf-8"))
        assert "ring" in d and "cpu" in d and d["automatic_freeze_dump_limit"] == 2, "heartbeat fields"
        seen.add(text)
        time.sleep(0.01)
    print("distinct=%d" % len(seen))


if __name__ == "__main__":
    kind = sys.argv[1]
    if kind == "report":
        report(sys.argv[2])
    elif kind == "dumps":
        dumps(sys.argv[2])
    elif kind == "fields":
        fields(sys.argv[2], sys.argv[3:])
    elif kind == "heartbeat":
        heartbeat(sys.argv[2], int(sys.argv[3]))
