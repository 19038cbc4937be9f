#!/usr/bin/env python3
"""An XUN-16 multiviewer's parameter port (argv: ADDRESS [PORT [RECEIVE_BUFFER]], port 10001
when not given; the receive buffer of its connections in bytes, small for a chassis whose window
closes soon when it stops reading). Prints "port N" once, then for each message (the bytes up to
ETX, 0x03) "rx FIELD|FIELD|..." with its NUL-separated fields (bytes below 0x20 or above 0x7E as
{xx}). Answers every message with 06 NUL ETX unless "silent" was the last command ("answer" goes
back to answering); "close" drops the connections; "stall" stops reading them, "read" prints
"waiting N" (the bytes their receive buffers hold) and reads on. A connection is printed
"open N" and "closed N". Closing the input ends it."""
import fcntl
import select
import socket
import sys
import termios

ACK = b"06\x00\x03"


def shown(data):
    return "".join(chr(b) if 0x20 <= b <= 0x7E else "{%02x}" % b for b in data)


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: fake_xun16.py ADDRESS [PORT]\n")
        return 2
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 10001
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if len(sys.argv) > 3:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, int(sys.argv[3]))
    listener.bind((sys.argv[1], port))
    listener.listen(8)
    print("port %d" % listener.getsockname()[1], flush=True)
    conns = {}  # socket -> [number, pending bytes]
    count = 0
    silent = False
    stalled = False
    while True:
        ready, _, _ = select.select([sys.stdin, listener] + ([] if stalled else list(conns)), [],
                                    [])
        for r in ready:
            if r is sys.stdin:
                line = sys.stdin.readline()
                if not line:
                    return 0
                word = line.strip()
                if word == "silent":
                    silent = True
                elif word == "answer":
                    silent = False
                elif word == "stall":
                    stalled = True
                elif word == "read":
                    waiting = 0
                    for c in conns:
                        got = fcntl.ioctl(c, termios.FIONREAD, b"\0\0\0\0")
                        waiting += int.from_bytes(got, sys.byteorder)
                    print("waiting %d" % waiting, flush=True)
                    stalled = False
                elif word == "close":
                    for c, (n, _) in list(conns.items()):
                        c.close()
                        print("closed %d" % n, flush=True)
                    conns.clear()
                continue
            if r is listener:
                c, _ = listener.accept()
                count += 1
                conns[c] = [count, b""]
                print("open %d" % count, flush=True)
                continue
            try:
                data = r.recv(65536)
            except OSError:
                data = b""
            if not data:
                print("closed %d" % conns[r][0], flush=True)
                r.close()
                del conns[r]
                continue
            conns[r][1] += data
            while b"\x03" in conns[r][1]:
                message, _, rest = conns[r][1].partition(b"\x03")
                conns[r][1] = rest
                fields = message.split(b"\x00")
                if fields and fields[-1] == b"":
                    fields.pop()
                print("rx " + "|".join(shown(f) for f in fields), flush=True)
                if not silent:
                    r.sendall(ACK)


if __name__ == "__main__":
    sys.exit(main())
