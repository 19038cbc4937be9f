#!/usr/bin/env python3
"""An XUN-16 multiviewer's parameter port (argv: ADDRESS [PORT [RECEIVE_BUFFER]], port 10001
when not given; the receive buffer of its connections in bytes, small for a chassis whose window
closes soon when it stops reading). Prints "port N" once, then for each message (the bytes up to
ETX, 0x03) "rx FIELD|FIELD|..." with its NUL-separated fields (bytes below 0x20 or above 0x7E as
{xx}). Answers every message with 06 NUL ETX. The far-end verbs of fake_line.py take it away:
"silent" answers nothing ("answer" goes back to answering); "close" drops the connections;
"stall" stops reading them, "read" prints "backlog ADDRESS N" (the bytes their receive buffers
held), takes those and prints "read ADDRESS", and reads on. A connection is printed "open N" and "closed N". Closing the input ends it."""
import sys

from fake_line import Line

ACK = b"06\x00\x03"


def shown(data):
    return "".join(chr(b) if 0x20 <= b <= 0x7E else "{%02x}" % b for b in data)


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: fake_xun16.py ADDRESS [PORT]\n")
        return 2
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 10001
    line = Line("tcp", sys.argv[1], port, int(sys.argv[3]) if len(sys.argv) > 3 else 0)
    conns = {}  # socket -> [number, pending bytes]
    count = [0]

    def opened(conn):
        count[0] += 1
        conns[conn] = [count[0], b""]
        print("open %d" % count[0], flush=True)

    def closed(conn):
        print("closed %d" % conns.pop(conn)[0], flush=True)

    def received(conn, data):
        conns[conn][1] += data
        while b"\x03" in conns[conn][1]:
            message, _, conns[conn][1] = conns[conn][1].partition(b"\x03")
            fields = message.split(b"\x00")
            if fields and fields[-1] == b"":
                fields.pop()
            print("rx " + "|".join(shown(f) for f in fields), flush=True)
            line.answer(conn, ACK)

    line.opened, line.closed = opened, closed
    line.start()
    return line.serve(received, timeout=0.5)


if __name__ == "__main__":
    sys.exit(main())
