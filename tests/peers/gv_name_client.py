#!/usr/bin/env python3
"""A GV switcher that takes its source names from a name server (argv: address, port). It
connects, and connects again whenever the server closes or is not there yet, and reads frames:
SOH 0x01, "N", a sequence flag, a two-letter command, TAB, TAB-separated arguments, two
upper-case hexadecimal checksum digits (the 8-bit sum of the bytes from "N" to the last
argument byte plus their value is 0) and the end byte 0x02. Prints "port N" once (the port it
connects to), "connected" per connection, "closed" when one ends, and per frame "frame HEX";
an "NQ" frame also as "name ID TEXT" (its arguments "S", "1", the name, "N", the eight-digit
id), a bad checksum as "badsum HEX". Input lines: "send HEX" (bytes to the server), and the
far-end verbs of fake_line.py ("close" ends the connection, made again at once; "down" until
"up"). Closing the input ends it."""
import sys

from fake_line import Line


def hexed(data):
    return " ".join("%02X" % b for b in data)


def report(frame):
    if len(frame) < 9 or frame[0] != 0x01 or frame[1:2] != b"N":
        print("frame " + hexed(frame), flush=True)
        return
    body, digits = frame[1:-3], frame[-3:-1]
    try:
        good = (sum(body) + int(digits, 16)) & 0xFF == 0
    except ValueError:
        good = False
    if not good:
        print("badsum " + hexed(frame), flush=True)
        return
    print("frame " + hexed(frame), flush=True)
    command = frame[3:5]
    args = frame[6:-3].split(b"\t")
    if command == b"NQ" and len(args) >= 5 and args[-1] == b"":
        print("name %s %s" % (args[4].decode("latin-1"), args[2].decode("latin-1")), flush=True)


def main():
    if len(sys.argv) < 3:
        sys.stderr.write("usage: gv_name_client.py ADDRESS PORT\n")
        return 2
    line = Line("connect", sys.argv[1], int(sys.argv[2]))
    pending = [b""]

    def opened(_):
        pending[0] = b""
        print("connected", flush=True)

    def received(_, data):
        pending[0] += data
        while b"\x02" in pending[0]:
            frame, _, pending[0] = pending[0].partition(b"\x02")
            report(frame + b"\x02")

    def command(text):
        words = text.split(None, 1)
        if words and words[0] == "send" and len(words) > 1:
            for conn in line.conns:
                line.write(conn, bytes(int(h, 16) for h in words[1].split()))

    line.opened = opened
    line.closed = lambda _: print("closed", flush=True)
    line.start()
    return line.serve(received, command, timeout=0.1)


if __name__ == "__main__":
    sys.exit(main())
