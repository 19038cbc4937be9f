#!/usr/bin/env python3
"""TSL 5.0 displays on a UDP port of a loopback address (argv: ADDRESS, optional PORT; a free port
when not given). Prints "port N" once, then one line per display message of every packet it
takes: "rx index I control C text T" (C in hexadecimal, bytes of T below 0x20 or above 0x7E as
{xx}). A packet is PBC, VER, FLAGS, SCREEN, then per message INDEX, CONTROL, LENGTH and the
text, every 16-bit field low byte first; a packet that does not hold together prints "bad N".
Closing the input ends it."""
import select
import socket
import struct
import sys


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
    if len(sys.argv) < 2:
        sys.stderr.write("usage: fake_tsl5_display.py ADDRESS [PORT]\n")
        return 2
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0))
    print("port %d" % s.getsockname()[1], flush=True)
    while True:
        ready, _, _ = select.select([s, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.readline():
            return 0
        if s in ready:
            packet = s.recv(65536)
            found = messages(packet)
            if found is None:
                print("bad %d" % len(packet), flush=True)
                continue
            for index, control, text in found:
                print("rx index %d control %02X text %s" % (index, control, shown(text)),
                      flush=True)


if __name__ == "__main__":
    sys.exit(main())
