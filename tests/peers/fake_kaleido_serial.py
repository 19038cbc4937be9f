#!/usr/bin/env python3
"""A Kaleido multiviewer on a pseudo-terminal (argv: "pty", the link), answering the serial
link as the multiviewer does: every frame (STX, text, two hexadecimal checksum characters, 0x04)
has its checksum checked and is answered ACK (0x06), or NAK (0x15) when wrong; SYN (0x16) is
answered ACK. Prints "pty PATH" once, then "rx sync" per SYN and "rx TEXT" per frame (a NUL in
the text printed as "\\0", a bad checksum as "rx badsum TEXT", a frame whose rest never came
before the next STX or SYN as "rx cut TEXT"). Keeps per window its colours and
text and the current layout ("state" prints them). Input lines: "nak 1|0" (answer NAK), "send
TEXT" (a frame of its own), "state", and the far-end verbs of fake_line.py ("silent 1|0"
answers nothing). Closing the input ends it."""
import sys

from fake_line import Line

opts = {"nak": False}
windows = {}
layout = [""]


def frame(text):
    return b"\x02" + text + b"%02X" % ((-sum(text)) & 255) + b"\x04"


def shown(text):
    return text.decode("latin-1").replace("\0", "\\0")


def keep(text):
    t = text.decode("latin-1")
    if t.startswith(("TC", "TB", "SX")):
        name, _, rest = t[2:].partition(" ")
        w = windows.setdefault(name, {"TC": "", "TB": "", "SX": ""})
        w[t[:2]] = rest.strip()
    elif t.startswith("LY"):
        layout[0] = t[2:].strip()
    elif t.startswith("LN"):
        layout[0] = t[3:].split("\0")[0]


def main():
    line, _ = Line.from_args(sys.argv[1:])
    if line is None or line.kind != "pty":
        sys.stderr.write("usage: fake_kaleido_serial.py pty LINK\n")
        return 2
    line.start()
    pending = [None]

    def answer(conn, good):
        line.answer(conn, b"\x06" if good and not opts["nak"] else b"\x15")

    def received(conn, data):
        for b in data:
            if pending[0] is not None and b in (0x02, 0x16):
                # A frame start or a SYN inside a frame: the line lost the frame's rest (a
                # hang-up, a cable pulled) and the link starts again; the partial frame is
                # dropped unanswered, as the multiviewer does.
                print("rx cut %s" % shown(pending[0]), flush=True)
                pending[0] = None
            if pending[0] is None:
                if b == 0x16:
                    print("rx sync", flush=True)
                    answer(conn, True)
                elif b == 0x02:
                    pending[0] = b""
            elif b == 0x04:
                text, check = pending[0][:-2], pending[0][-2:]
                try:
                    good = (sum(text) + int(check, 16)) & 255 == 0
                except ValueError:
                    good = False
                print("rx %s%s" % ("" if good else "badsum ", shown(text)), flush=True)
                if good:
                    keep(text)
                answer(conn, good)
                pending[0] = None
            else:
                pending[0] += bytes([b])

    def command(text):
        words = text.split(" ", 1)
        if words[0] in opts:
            opts[words[0]] = len(words) < 2 or words[1] == "1"
        elif words[0] == "send" and len(words) > 1:
            for conn in line.conns:
                line.write(conn, frame(words[1].encode("latin-1")))
        elif words[0] == "state":
            print("layout %s" % layout[0], flush=True)
            for w, v in sorted(windows.items()):
                print("window %s %s %s %s" % (w, v["TC"], v["TB"], v["SX"]), flush=True)

    return line.serve(received, command)


if __name__ == "__main__":
    sys.exit(main())
