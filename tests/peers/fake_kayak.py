#!/usr/bin/env python3
"""A GV Kayak switcher's ACOS serial link on a pseudo-terminal (argv: "pty", the link, then
source names "5=CAM5,7=CAM7" and crosspoints "x2:3=9"). A frame is SOM 0x02, a byte count N,
N bytes of two-byte command and data, and a checksum that makes the 8-bit sum of those N bytes
0; each frame is answered with ACK 0x06, or NAK 0x15 when its checksum is wrong. Commands
answered (after the ACK, as a frame of its own): name request 02 01 (first input, count, kind)
with name response 02 02 (kind, count, then per name the input and 4 or 8 name bytes); name set
02 04 (kind, count, input, name) by keeping the name and answering with the same name response;
crosspoint status update request 01 03 (level, output, 01) with crosspoint status response
01 02 (level, output, input). No-operation 00 00 only gets its ACK. With "envelope 1" the
responses go inside an envelope 00 02 (each embedded message its count and its bytes).
Prints "pty PATH" once, then "rx HEX" per whole frame received ("rx bad HEX" when its checksum
was wrong, "rx ack" / "rx nak" for the unit's answers) and "tx HEX" per frame sent. Input
lines: "nak 1|0" (answer every frame NAK), "envelope 1|0", "name IN TEXT", "xpt LEVEL:OUT=IN" (a
crosspoint taken into the switcher's state, answered when next asked, never sent unasked), "raw
HEX" (bytes sent as they are), "state", and the far-end verbs of fake_line.py ("silent 1|0" answers nothing).
Closing the input ends it."""
import sys
import time

from fake_line import Line

opts = {"nak": False, "envelope": False}
line = None
names = {}  # (kind, input) -> bytes
crosspoints = {}  # (level, output) -> input
FRAME_GAP = 0.05  # a pause this long inside a frame abandons it


def hexed(data):
    return " ".join("%02X" % b for b in data)


def frame(body):
    return bytes([0x02, len(body)]) + body + bytes([(-sum(body)) & 0xFF])


def name_of(kind, number):
    width = 8 if kind == 1 else 4
    default = (b"INPUT%03d" % number) if kind == 1 else (b"IN%02d" % (number % 100))
    return names.get((kind, number), default).ljust(width)[:width]


def name_response(kind, numbers):
    body = bytes([0x02, 0x02, kind, len(numbers)])
    for n in numbers:
        body += bytes([n & 0xFF]) + name_of(kind, n)
    return body


def respond(body):
    """The messages that answer one frame's command and data."""
    cmd, data = body[:2], body[2:]
    if cmd == b"\x02\x01" and len(data) >= 3:
        first, count, kind = data[0], data[1], data[2]
        return [name_response(kind, [first + i for i in range(max(count, 1))])]
    if cmd == b"\x02\x04" and len(data) >= 3:
        kind, count = data[0], data[1]
        width = 8 if kind == 1 else 4
        numbers = []
        at = 2
        for _ in range(count):
            if at + 1 + width > len(data):
                break
            names[(kind, data[at])] = data[at + 1:at + 1 + width]
            numbers.append(data[at])
            at += 1 + width
        return [name_response(kind, numbers)] if numbers else []
    if cmd == b"\x01\x03" and len(data) >= 2:
        level, output = data[0], data[1]
        return [bytes([0x01, 0x02, level, output, crosspoints.get((level, output), 1)])]
    return []


def send_messages(fd, messages):
    if not messages:
        return
    if opts["envelope"]:
        body = b"\x00\x02" + b"".join(bytes([len(m)]) + m for m in messages)
        out = [frame(body)]
    else:
        out = [frame(m) for m in messages]
    for f in out:
        line.answer(fd, f)
        print("tx " + hexed(f), flush=True)


class Receiver:
    def __init__(self):
        self.part = None  # bytes of the frame so far, SOM excluded
        self.last = 0.0

    def feed(self, fd, data):
        for b in data:
            now = time.monotonic()
            if self.part is not None and now - self.last > FRAME_GAP:
                print("rx dropped " + hexed(self.part), flush=True)
                self.part = None
            self.last = now
            if self.part is None:
                if b == 0x02:
                    self.part = b""
                elif b == 0x06:
                    print("rx ack", flush=True)
                elif b == 0x15:
                    print("rx nak", flush=True)
                continue
            self.part += bytes([b])
            n = self.part[0]
            if len(self.part) < n + 2:
                continue
            body, cs = self.part[1:n + 1], self.part[n + 1]
            whole = bytes([0x02]) + self.part
            self.part = None
            good = (sum(body) + cs) & 0xFF == 0
            print(("rx " if good else "rx bad ") + hexed(whole), flush=True)
            if line.silent:
                continue
            if not good or opts["nak"]:
                line.answer(fd, b"\x15")
                continue
            line.answer(fd, b"\x06")
            send_messages(fd, respond(body))


def main():
    global line
    line, rest = Line.from_args(sys.argv[1:])
    if line is None or line.kind != "pty":
        sys.stderr.write("usage: fake_kayak.py pty LINK [IN=NAME,...] [xLEVEL:OUT=IN,...]\n")
        return 2
    for arg in sys.argv[1 + rest:]:
        for item in filter(None, arg.split(",")):
            key, _, value = item.partition("=")
            if key.startswith("x"):
                level, _, output = key[1:].partition(":")
                crosspoints[(int(level), int(output))] = int(value)
            else:
                names[(0, int(key))] = value.encode("latin-1")
                names[(1, int(key))] = value.encode("latin-1")
    line.start()
    receiver = Receiver()

    def command(text):
        words = text.split(" ", 2)
        if words[0] in opts:
            opts[words[0]] = len(words) < 2 or words[1] == "1"
        elif words[0] == "name" and len(words) > 2:
            for kind in (0, 1):
                names[(kind, int(words[1]))] = words[2].encode("latin-1")
        elif words[0] == "xpt" and len(words) == 2:
            key, _, value = words[1].partition("=")
            level, _, output = key.partition(":")
            crosspoints[(int(level), int(output))] = int(value)
            print("ok " + text, flush=True)
        elif words[0] == "raw":
            data = bytes(int(h, 16) for h in " ".join(words[1:]).split())
            for conn in line.conns:
                line.write(conn, data)
            print("tx " + hexed(data), flush=True)
        elif words[0] == "state":
            for (kind, number), text in sorted(names.items()):
                print("name %d %d %s" % (kind, number, text.decode("latin-1")), flush=True)

    return line.serve(receiver.feed, command)


if __name__ == "__main__":
    sys.exit(main())
