#!/usr/bin/env python3
"""TSL 5.0 displays on a UDP port of a loopback address (argv: ADDRESS, optional PORT, a free port
when not given; or "udp" ADDRESS PORT as fake_line.py takes it). Prints "port N" once, then one
line per display message of every packet it takes: "rx index I control C text T" (C in
hexadecimal, bytes of T below 0x20 or above 0x7E as {xx}). A packet is PBC, VER, FLAGS, SCREEN,
then per message INDEX, CONTROL, LENGTH and the text, every 16-bit field low byte first; a packet
that does not hold together prints "bad N". The displays never answer; the far-end verbs of
fake_line.py take the socket away ("down", "up") or stop reading it ("stall", "read"). Closing
the input ends it."""
import struct
import sys

from fake_line import Line


def shown(data):
    return "".join(chr(b) if 0x20 <= b <= 0x7E else "{%02x}" % b for b in data)


def messages(packet):
    if len(packet) < 6:
        return None
    (pbc,) = struct.unpack_from("<H", packet, 0)
    end = min(len(packet), 2 + pbc)
    out = []
    at = 6
    while at + 6 <= end:
        index, control, length = struct.unpack_from("<HHH", packet, at)
        if at + 6 + length > end:
            return None
        out.append((index, control, packet[at + 6:at + 6 + length]))
        at += 6 + length
    return out


def main():
    args = sys.argv[1:]
    if args and args[0] != "udp":
        args = ["udp", args[0], args[1] if len(args) > 1 else "0"]
    line, _ = Line.from_args(args)
    if line is None or line.kind != "udp":
        sys.stderr.write("usage: fake_tsl5_display.py ADDRESS [PORT] | udp ADDRESS PORT\n")
        return 2

    def received(conn, packet):
        found = messages(packet)
        if found is None:
            print("bad %d" % len(packet), flush=True)
            return
        for index, control, text in found:
            print("rx index %d control %02X text %s" % (index, control, shown(text)), flush=True)

    line.start()
    return line.serve(received, timeout=0.5)


if __name__ == "__main__":
    sys.exit(main())
