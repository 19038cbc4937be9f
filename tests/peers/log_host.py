#!/usr/bin/env python3
"""A logging host for the tally loggers' tests, from the loggers' byte layout and RFC 6455.

log_host.py HOST PORT [--ws] [--connect]

Listens on HOST:PORT (0: any free port) and prints "port N" first. Every connection gets a
number n from 0 on ("conn n"); every byte it brings is printed with its arrival time as
"data n SECONDS HEX". With --ws a connection must first send an opening handshake (answered with
Sec-WebSocket-Accept from SHA-1 and base64); each frame must have FIN set, opcode 1 and the mask
bit (else "bad n REASON"), and its unmasked message is printed as "msg n SECONDS HEAD PAYLOAD",
HEAD the frame's first two bytes and PAYLOAD in hexadecimal; a close frame prints "closed n".
A connection that ends prints "gone n". With --connect it connects to HOST:PORT as a client
instead (a log server's client), prints "port PORT", records what the server sends, and
connects again whenever its connection goes or is not there yet. Commands on standard input:
"close n" ends connection n; "quit" ends the host; and the far-end verbs of fake_line.py.
Standard library only.
"""
import base64
import hashlib
import sys
import time

from fake_line import Line, say

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Conn:
    """What one connection brought so far and where its reading stands."""

    def __init__(self, n, ws):
        self.n, self.ws = n, ws
        self.buf = b""
        self.open = not ws  # a websocket connection opens with its handshake


def ws_feed(line, conn, c):
    """Answers the handshake and prints every whole frame of c's buffer."""
    if not c.open:
        if b"\r\n\r\n" not in c.buf:
            return
        head, c.buf = c.buf.split(b"\r\n\r\n", 1)
        key = None
        for field in head.split(b"\r\n")[1:]:
            name, _, value = field.partition(b":")
            if name.strip().lower() == b"sec-websocket-key":
                key = value.strip()
        if key is None:
            say("bad %d no-key" % c.n)
            line.drop(conn)
            return
        accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest())
        line.write(conn, b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                   b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        c.open = True
        say("open %d" % c.n)
    while len(c.buf) >= 2:
        hdr = c.buf[:2]
        fin, opcode = hdr[0] & 0x80, hdr[0] & 0x0F
        masked, length = hdr[1] & 0x80, hdr[1] & 0x7F
        at = 2
        if length in (126, 127):
            width = 2 if length == 126 else 8
            if len(c.buf) < at + width:
                return
            length = int.from_bytes(c.buf[at:at + width], "big")
            at += width
        mask = b"\0\0\0\0"
        if masked:
            if len(c.buf) < at + 4:
                return
            mask = c.buf[at:at + 4]
            at += 4
        if len(c.buf) < at + length:
            return
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(c.buf[at:at + length]))
        c.buf = c.buf[at + length:]
        if opcode == 8:
            say("closed %d" % c.n)
            line.drop(conn)
            return
        if not fin or opcode != 1 or not masked:
            say("bad %d fin=%d opcode=%d masked=%d" % (c.n, bool(fin), opcode, bool(masked)))
            continue
        say("msg %d %.3f %s %s" % (c.n, time.time(), hdr.hex(), payload.hex()))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    ws, connect = "--ws" in sys.argv, "--connect" in sys.argv
    line = Line("connect" if connect else "tcp", args[0], int(args[1]))
    conns = {}
    numbers = []  # the connections in the order they came

    def opened(conn):
        conns[conn] = Conn(len(numbers), ws)
        numbers.append(conn)
        say("conn %d" % conns[conn].n)

    def closed(conn):
        c = conns.pop(conn, None)
        if c:
            say("gone %d" % c.n)

    def received(conn, data):
        c = conns[conn]
        if not ws:
            say("data %d %.3f %s" % (c.n, time.time(), data.hex()))
            return
        c.buf += data
        ws_feed(line, conn, c)

    def command(text):
        words = text.split()
        if words[:1] == ["close"] and len(words) == 2 and words[1].isdigit():
            n = int(words[1])
            if n < len(numbers):
                line.drop(numbers[n])
        elif words[:1] == ["quit"]:
            sys.exit(0)

    line.opened, line.closed = opened, closed
    line.start()
    return line.serve(received, command, timeout=0.5)


if __name__ == "__main__":
    sys.exit(main())
