#!/usr/bin/env python3
"""A Kaleido multiviewer on a pseudo-terminal (argv: "pty", the link), answering the serial
link as the multiviewer does: every frame (STX, text, two hexadecimal checksum characters, 0x04)
has its checksum checked and is answered ACK (0x06), or NAK (0x15) when wrong; SYN (0x16) is
answered ACK. Prints "pty PATH" once, then "rx sync" per SYN and "rx TEXT" per frame (a NUL in
the text printed as "\\0", a bad checksum as "rx badsum TEXT", a frame whose rest never came
before the next STX or SYN as "rx cut TEXT"). Keeps per window its colours and
text and the current layout ("state" prints them). Input lines: "silent 1|0" (answer nothing),
"nak 1|0" (answer NAK), "send TEXT" (a frame of its own), "state". Closing the input ends it."""
import os
import select
import sys
import time
import tty

opts = {"silent": False, "nak": False}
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


def answer(fd, good):
    if opts["silent"]:
        return
    os.write(fd, b"\x06" if good and not opts["nak"] else b"\x15")


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "pty":
        sys.stderr.write("usage: fake_kaleido_serial.py pty LINK\n")
        return 2
    master, slave = os.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    link = sys.argv[2]
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(name, link)
    print("pty " + name, flush=True)
    pending = None
    while True:
        ready, _, _ = select.select([sys.stdin, master], [], [], 0.05)
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return 0
            words = line.rstrip("\n").split(" ", 1)
            if words[0] in opts:
                opts[words[0]] = len(words) < 2 or words[1] == "1"
            elif words[0] == "send" and len(words) > 1:
                os.write(master, frame(words[1].encode("latin-1")))
            elif words[0] == "state":
                print("layout %s" % layout[0], flush=True)
                for w, v in sorted(windows.items()):
                    print("window %s %s %s %s" % (w, v["TC"], v["TB"], v["SX"]), flush=True)
        if master not in ready:
            continue
        try:
            data = os.read(master, 512)
        except OSError:
            data = b""
        if not data:
            time.sleep(0.01)
            continue
        for b in data:
            if pending is not None and b in (0x02, 0x16):
                # A frame start or a SYN inside a frame: the line lost the frame's rest (a
                # hang-up, a cable pulled) and the link starts again; the partial frame is
                # dropped unanswered, as the multiviewer does.
                print("rx cut %s" % shown(pending), flush=True)
                pending = None
            if pending is None:
                if b == 0x16:
                    print("rx sync", flush=True)
                    answer(master, True)
                elif b == 0x02:
                    pending = b""
            elif b == 0x04:
                text, check = pending[:-2], pending[-2:]
                try:
                    good = (sum(text) + int(check, 16)) & 255 == 0
                except ValueError:
                    good = False
                print("rx %s%s" % ("" if good else "badsum ", shown(text)), flush=True)
                if good:
                    keep(text)
                answer(master, good)
                pending = None
            else:
                pending += bytes([b])


if __name__ == "__main__":
    sys.exit(main())
