"""A debug-port session against the running title: `debug_port_session.py PORT`. Sends the commands one
connection each while the title plays, parses every reply line with Python's json, and prints one summary line;
the last command, "quit", ends the title."""
import json
import socket
import sys
import time

PORT = int(sys.argv[1])


def request(line):
    with socket.create_connection(("127.0.0.1", PORT), timeout=60) as s:
        s.sendall(line)
        data = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
    objects = [json.loads(text) for text in data.decode().split("\n") if text]
    if len(objects) != 1:
        sys.exit("expected one reply object to %r, got %r" % (line, data))
    return objects[0]


io = request(b'{"cmd":"ping","id":7}\n')
ping = request(b"ping\n")  # the bare line reaches the emulation thread's handler
first = request(b'{"cmd":"frame","id":1}\n')
unknown = request(b'{"cmd":"no_such_command","id":5}\n')
registers = request(b'{"cmd":"get_registers","id":2}\n')
ram = request(b'{"cmd":"read_ram","id":3,"addr":"0x80000000","len":16}\n')
pads = request(b'{"cmd":"pad_status","id":6}\n')
port = request(b'{"cmd":"sio_state","id":8}\n')
timers = request(b'{"cmd":"timers_state","id":10}\n')
xlate = request(b'{"cmd":"xlate","id":11}\n')["xlate"]
# The title plays on between the two frame requests: asked again until its frame has moved (a loaded machine may
# hold it back a while), up to a guard of five minutes against a hang.
deadline = time.monotonic() + 300
while True:
    second = request(b'{"cmd":"frame","id":4}\n')
    if second["frame"] > first["frame"] or time.monotonic() > deadline:
        break
    time.sleep(0.05)
quit_reply = request(b'{"cmd":"quit","id":9}\n')
print("io=%s ping_ok=%s frames_advance=%s unknown=%s/%s gpr=%d pc=%s hex=%d pad1=%s sio=%s timers=%d "
      "xlate=%s/%d/%s quit=%s" % (
    io.get("io_thread"), ping.get("ok") and "dispatch_miss_total" in ping, second["frame"] > first["frame"] > 0,
    unknown.get("id"), unknown.get("error"), len(registers.get("gpr", [])), registers.get("pc", "")[:2],
    len(ram.get("hex", "")), pads.get("slot0", {}).get("connected"), port.get("sio_stat", "")[:2],
    len(timers.get("timers", [])), xlate.get("lang"), xlate.get("table_entries", -1), xlate.get("apply"),
    quit_reply.get("err")))
