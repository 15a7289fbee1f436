"""A debug-port client for the server tests: `debug_port_client.py PORT ROW` runs one row and prints what it saw
(the reply as Python's repr of the bytes, or the row's own summary)."""
import os
import socket
import sys
import threading
import time

PORT = int(sys.argv[1])
ROW = sys.argv[2]
# Seconds a socket waits for the server before the row gives up: only a hang guard, far beyond what a loaded
# machine takes to answer.
HANG_GUARD = 300


def connect():
    return socket.create_connection(("127.0.0.1", PORT), timeout=HANG_GUARD)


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
    # One byte a second on one connection, never a whole line, for longer than the hang guard: the server cuts it
    # at its line deadline, not before, although bytes keep coming. A server that waited for the line, or that
    # counted its deadline from the last byte, would never cut it, and the read gives up at the hang guard.
    s = connect()
    start = time.monotonic()

    def feed():
        for b in b'{"cmd":"nosuch","id":3,"pad":"' + b"x" * HANG_GUARD:
            try:
                s.send(bytes([b]))
            except OSError:
                break
            time.sleep(1.0)

    threading.Thread(target=feed, daemon=True).start()
    try:
        got = read_all(s)
        took = time.monotonic() - start
        cut = "5" if took >= 4.9 else "%.2f" % took
    except socket.timeout:
        got, cut = None, "never"
    print("reply=%r cut=%s" % (got, cut))


def held():
    # Pings on other connections while one connection's line is held unfinished: each is answered while it is
    # held, and the held line, finished afterwards, is answered too (it was still open). The server gives the
    # line a deadline beyond the hang guard, so only its order of work decides, not the machine's speed.
    s = connect()
    s.sendall(b'{"cmd":"no_such_command",')
    pongs = [request(b'{"cmd":"ping"}\n') for _ in range(3)]
    s.sendall(b'"id":4}\n')
    reply = read_all(s)
    answered = all(r.startswith(b'{"id":0,"ok":true,"pong":true') for r in pongs)
    print("pongs=%s held=%r" % (answered, reply))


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
    # Ten connections at once against a bound of four a second: four are answered when all ten reach the server
    # within one second of its clock. A burst that took this side 0.9 s or more (a loaded machine) may have
    # spanned two of the server's windows and says nothing: it is tried again, each try after the last one's
    # window has passed.
    deadline = time.monotonic() + HANG_GUARD
    while True:
        time.sleep(1.1)
        start = time.monotonic()
        sockets = [connect() for _ in range(10)]
        for s in sockets:
            try:
                s.sendall(b'{"cmd":"ping"}\n')
            except OSError:
                pass  # closed unanswered already
        answered = sum(1 for s in sockets if read_all(s) != b"")
        if time.monotonic() - start < 0.9 or time.monotonic() > deadline:
            break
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
elif ROW == "held":
    held()
elif ROW == "foreign_uid":
    foreign_uid()
elif ROW == "burst":
    burst()
elif ROW == "post_mortem":
    post_mortem()
else:
    sys.exit("unknown row " + ROW)
