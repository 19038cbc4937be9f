#!/usr/bin/env python3
"""TSL displays on a serial line, a TCP port or a UDP port, read from the published frame
layouts (argv: FRAMES "pty" LINK, FRAMES "tcp" ADDRESS PORT, PORT 0 for a free one, FRAMES
"connect" ADDRESS PORT, a client of the unit's display server that connects again whenever its
connection goes, or FRAMES "udp" ADDRESS PORT, its datagrams read as one stream). FRAMES "3" reads 3.1 frames (header 0x80 + address, control, 16 text bytes),
each perhaps followed by the four bytes of 4.0 (checksum, version and count, two display-data
bytes), which are all below 0x80 and skipped; "5" reads 5.0 packets in the DLE/STX wrapper
(0xFE 0x02, then the packet with every 0xFE doubled; 16-bit fields low byte first: byte count,
version, flags, screen, index, control, length, text). Prints "pty PATH" or "port N" once, then
"rx ADDRESS TEXT" per frame (the text's padding spaces on either side dropped, bytes below 0x20
or above 0x7E as {xx}); a frame that a new frame's first byte cuts prints "cut HEX" and reading
goes on from that byte. A TCP connection prints "open N" and "closed N". The displays never
answer; the far-end verbs of fake_line.py take the line away. Closing the input ends it."""
import sys

from fake_line import USAGE, Line


def shown(data):
    return "".join(chr(b) if 0x20 <= b <= 0x7E else "{%02x}" % b for b in data)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Tsl3:
    """3.1 frames; the 4.0 tail and anything else below 0x80 between frames is skipped."""

    def __init__(self):
        self.buf = b""

    def feed(self, data):
        self.buf += data
        while True:
            start = next((i for i, b in enumerate(self.buf) if b >= 0x80), None)
            if start is None:
                self.buf = b""
                return
            self.buf = self.buf[start:]
            cut = next((i for i in range(1, min(len(self.buf), 18)) if self.buf[i] >= 0x80), None)
            if cut is not None:
                say("cut " + self.buf[:cut].hex())
                self.buf = self.buf[cut:]
                continue
            if len(self.buf) < 18:
                return
            frame, self.buf = self.buf[:18], self.buf[18:]
            say("rx %d %s" % (frame[0] - 0x80, shown(frame[2:18].strip(b" "))))


class Tsl5:
    """5.0 packets in the DLE/STX wrapper."""

    def __init__(self):
        self.raw = b""

    def feed(self, data):
        self.raw += data
        while True:
            start = self.raw.find(b"\xfe\x02")
            if start < 0:
                self.raw = self.raw[-1:] if self.raw.endswith(b"\xfe") else b""
                return
            self.raw = self.raw[start:]
            packet, at = bytearray(), 2
            cut = False
            while at < len(self.raw):
                b = self.raw[at]
                if b == 0xFE:
                    if at + 1 >= len(self.raw):
                        break
                    if self.raw[at + 1] == 0x02:
                        cut = True
                        break
                    at += 2
                else:
                    at += 1
                packet.append(b)
                if len(packet) >= 2 and len(packet) == 2 + int.from_bytes(packet[:2], "little"):
                    break
            whole = len(packet) >= 12 and len(packet) == 2 + int.from_bytes(packet[:2], "little")
            if cut and not whole:
                say("cut " + self.raw[:at].hex())
                self.raw = self.raw[at:]
                continue
            if not whole:
                return
            self.raw = self.raw[at:]
            index = int.from_bytes(packet[6:8], "little")
            length = int.from_bytes(packet[10:12], "little")
            say("rx %d %s" % (index, shown(bytes(packet[12:12 + length]).strip(b" "))))


def main():
    line, _ = Line.from_args(sys.argv[2:])
    if len(sys.argv) < 2 or sys.argv[1] not in ("3", "5") or line is None:
        sys.stderr.write("usage: fake_tsl_display.py 3|5 " + USAGE + "\n")
        return 2
    reader = Tsl3 if sys.argv[1] == "3" else Tsl5
    readers = {}
    numbers = {}

    def opened(conn):
        numbers[conn] = len(numbers)
        say("open %d" % numbers[conn])

    def closed(conn):
        say("closed %d" % numbers[conn])
        readers.pop(conn, None)

    def received(conn, data):
        readers.setdefault(conn, reader()).feed(data)

    line.opened, line.closed = opened, closed
    line.start()
    return line.serve(received, timeout=0.5)


if __name__ == "__main__":
    sys.exit(main())
