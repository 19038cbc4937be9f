#!/usr/bin/env python3
"""A fake unit of the unit network (TCP port 10000), driven line by line by a test.

Each command on standard input gives exactly one line on standard output. Connections are
named by the test. Bytes travel as hexadecimal text. Times are milliseconds.

  listen [addr]               listen on addr (default 0.0.0.0) port 10000      -> ok | error <text>
  connect NAME HOST [SRC]     connect to HOST:10000 (from SRC when given)       -> ok | error <text>
  accept NAME MS              take the next incoming connection                 -> ok <peer> | timeout
  send NAME HEX               send the bytes                                     -> ok | error <text>
  read NAME MS                the next message up to and with its ETX            -> got <ms> <hex> | timeout | closed <ms>
  silent NAME MS              nothing may arrive for MS                          -> ok | got <ms> <hex> | closed <ms>
  closed NAME MS              wait until the unit closes it (data read away)     -> closed <ms> | open
  keepalive NAME MS           send "ZNULL" ETX every MS in the background (0 stops) -> ok
  answer NAME                 answer every "ZHELLO?" read later on NAME with "ZHELLO!" -> ok
  close NAME                  close it                                           -> ok
"""

import socket
import sys
import threading
import time

ETX = b"\x03"
PORT = 10000
# "--port N" speaks on another port (the global network's 10004).
if len(sys.argv) > 2 and sys.argv[1] == "--port":
    PORT = int(sys.argv[2])


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.keep = None
        self.answer = False
        self.lock = threading.Lock()

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def next_message(self, ms):
        """(status, elapsed ms, message): status got, timeout or closed."""
        start = time.monotonic()
        while True:
            if ETX in self.buf:
                i = self.buf.index(ETX)
                msg, self.buf = self.buf[: i + 1], self.buf[i + 1 :]
                if self.answer and msg == b"ZHELLO?" + ETX:
                    self.send(b"ZHELLO!" + ETX)
                    continue
                return "got", (time.monotonic() - start) * 1000, msg
            left = ms / 1000 - (time.monotonic() - start)
            if left <= 0:
                return "timeout", ms, b""
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(4096)
            except socket.timeout:
                return "timeout", ms, b""
            except OSError:
                data = b""
            if not data:
                return "closed", (time.monotonic() - start) * 1000, b""
            self.buf += data


def keepalive(conn, period, stop):
    while not stop.wait(period / 1000):
        try:
            conn.send(b"ZNULL" + ETX)
        except OSError:
            return


def main():
    conns = {}
    server = None
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd, args = words[0], words[1:]
        try:
            if cmd == "listen":
                server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                server.bind((args[0] if args else "0.0.0.0", PORT))
                server.listen(8)
                out = "ok"
            elif cmd == "connect":
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                if len(args) > 2:
                    s.bind((args[2], 0))
                s.settimeout(3)
                s.connect((args[1], PORT))
                conns[args[0]] = Conn(s)
                out = "ok"
            elif cmd == "accept":
                server.settimeout(int(args[1]) / 1000)
                try:
                    s, peer = server.accept()
                    conns[args[0]] = Conn(s)
                    out = "ok " + peer[0]
                except socket.timeout:
                    out = "timeout"
            elif cmd == "send":
                conns[args[0]].send(bytes.fromhex(args[1]))
                out = "ok"
            elif cmd in ("read", "silent"):
                status, ms, msg = conns[args[0]].next_message(int(args[1]))
                if cmd == "silent" and status == "timeout":
                    out = "ok"
                elif status == "got":
                    out = "got %d %s" % (ms, msg.hex())
                elif status == "closed":
                    out = "closed %d" % ms
                else:
                    out = "timeout"
            elif cmd == "closed":
                c, limit, start = conns[args[0]], int(args[1]), time.monotonic()
                out = "open"
                while (time.monotonic() - start) * 1000 < limit:
                    status, _, _ = c.next_message(limit - (time.monotonic() - start) * 1000)
                    if status == "closed":
                        out = "closed %d" % ((time.monotonic() - start) * 1000)
                        break
                    if status == "timeout":
                        break
            elif cmd == "keepalive":
                c = conns[args[0]]
                if c.keep:
                    c.keep.set()
                    c.keep = None
                if int(args[1]) > 0:
                    c.keep = threading.Event()
                    threading.Thread(
                        target=keepalive, args=(c, int(args[1]), c.keep), daemon=True
                    ).start()
                out = "ok"
            elif cmd == "answer":
                conns[args[0]].answer = True
                out = "ok"
            elif cmd == "close":
                c = conns.pop(args[0])
                if c.keep:
                    c.keep.set()
                c.sock.close()
                out = "ok"
            else:
                out = "error unknown command"
        except (OSError, KeyError, IndexError, ValueError, AttributeError) as e:
            out = "error " + str(e).replace("\n", " ")
        print(out, flush=True)


if __name__ == "__main__":
    main()
