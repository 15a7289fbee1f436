"""A debug-port client for the server tests: `debug_port_client.py PORT ROW` runs one row and prints what it saw
(the reply as Python's repr of the bytes, or the row's own summary)."""
import os
import socket
import sys
import threading
import time

PORT = int(sys.argv[1])
ROW = sys.argv[2]


def connect():
    return socket.create_connection(("127.0.0.1", PORT), timeout=20)


def read_all(s):
    data = b""
    while True:
        try:
            piece = s.recv(65536)
        except ConnectionResetError:
            break
        if not piece:
            break
        data += piece
    s.close()
    return data


def request(line, close_write=False):
    s = connect()
    s.sendall(line)
    if close_write:
        s.shutdown(socket.SHUT_WR)
    return read_all(s)


def trickle():
    # One byte a second on one connection; pings on others are answered meanwhile, and the trickle is cut at the
    # line deadline.
    s = connect()
    start = time.monotonic()
    state = {"cut": None}

    def feed():
        for b in b'{"cmd":"nosuch","id":3}':
            try:
                s.send(bytes([b]))
            except OSError:
                break
            time.sleep(1.0)

    threading.Thread(target=feed, daemon=True).start()
    time.sleep(1.5)
    pongs = []
    for _ in range(3):
        t = time.monotonic()
        reply = request(b'{"cmd":"ping"}\n')
        pongs.append((reply, time.monotonic() - t))
    got = read_all(s)
    state["cut"] = time.monotonic() - start
    # Pings are answered while the trickle is held (well inside its 5 s deadline, however loaded the machine); the
    # trickle is cut at its deadline, not before, and not long after.
    fast = all(r.startswith(b'{"id":0,"ok":true,"pong":true') and dt < 2.0 for r, dt in pongs)
    cut = state["cut"]
    print("pongs_fast=%s reply=%r cut=%s" % (fast, got, "5" if 4.9 <= cut < 8.0 else "%.2f" % cut))


def foreign_uid():
    pid = os.fork()
    if pid == 0:
        os.setgid(65534)
        os.setuid(65534)
        reply = request(b'{"cmd":"ping","id":1}\n')
        os._exit(0 if reply == b"" else 1)
    _, status = os.waitpid(pid, 0)
    own = request(b'{"cmd":"ping","id":1}\n')
    print("foreign_refused=%s own=%r" % (os.waitstatus_to_exitcode(status) == 0, own))


def burst():
    time.sleep(1.1)
    answered = sum(1 for _ in range(10) if request(b'{"cmd":"ping"}\n') != b"")
    print("answered=%d" % answered)


def post_mortem():
    # A halted run still serves its port: every reply line parses as JSON; "quit" ends the process, and its
    # client hears the IO thread's busy answer.
    import json
    seen = []
    for line in (b'{"cmd":"ping","id":7}\n', b"ping\n", b'{"cmd":"no_such","id":5}\n', b'{"cmd":"quit","id":9}\n'):
        reply = request(line)
        objects = [json.loads(piece) for piece in reply.decode().split("\n") if piece]
        seen.append(objects[0] if len(objects) == 1 else objects)
    io, handler, unknown, quit_reply = seen
    print("io=%s handler=%s unknown=%s quit=%s" % (io.get("io_thread"), sorted(handler), unknown.get("error"),
                                                  quit_reply.get("err")))


ROWS = {
    "ping_id7": lambda: request(b'{"cmd":"ping","id":7}\n'),
    "unknown_id5": lambda: request(b'{"cmd":"no_such_command","id":5}\n'),
    "id_quoted_12": lambda: request(b'{"cmd":"no_such_command","id":"12"}\n'),
    "id_hex_0x0C": lambda: request(b'{"cmd":"no_such_command","id":0x0C}\n'),
    "id_true": lambda: request(b'{"cmd":"no_such_command","id":true}\n'),
    "bare_line": lambda: request(b"no_such_command\r\n"),
    "id_past_8191": lambda: request(b'{"cmd":"no_such_command","pad":"' + b"x" * 8200 + b'","id":9}\n'),
    "empty_line": lambda: request(b"\n"),
    "close_before_newline": lambda: request(b'{"cmd":"no_such_command","id":5}', close_write=True),
    "http_line": lambda: request(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"),
    "busy": lambda: request(b'{"cmd":"no_such_command","id":6}\n'),
    "shutdown_mid_request": lambda: request(b'{"cmd":"no_such_command","id":8}\n'),
}

if ROW in ROWS:
    print(repr(ROWS[ROW]()))
elif ROW == "trickle":
    trickle()
elif ROW == "foreign_uid":
    foreign_uid()
elif ROW == "burst":
    burst()
elif ROW == "post_mortem":
    post_mortem()
else:
    sys.exit("unknown row " + ROW)
