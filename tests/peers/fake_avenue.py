#!/usr/bin/env python3
"""Ensemble Avenue chassis on a pseudo-terminal (argv: "pty", the link, then chassis numbers
each with its slots as "C:S,S"; default "1:1"), answering the link's frames as the modules do.
Prints "pty PATH" once, then one line per request: "rx sync", "rx chassis C", "rx module C S",
"rx set C S PARAM VALUE", "rx get C S PARAM", "rx text C S CH TEXT", "rx gettext C S CH"; and
"gap HEX" for the bytes of a frame that a gap of 20 ms cut, which it drops.
Input lines: "mnt 1|0" (modules answer "not there"), "badsum" (the next answer's checksum is
wrong), "pause" (the next answer stops 25 ms inside), and the far-end verbs of fake_line.py
("silent 1|0" answers nothing). Closing the input ends it."""
import sys
import time

from fake_line import Line

chassis = {}
opts = {"mnt": False, "badsum": False, "pause": False}
line = None


def frame(ftype, ident, payload):
    body = [0, 0, ftype] + ([ident >> 8, ident & 255] if ftype == 2 else []) + list(payload)
    n = len(body) + 1
    body[0], body[1] = n >> 8, n & 255
    body.append((-sum(body)) & 255)
    return bytes(body)


def send(fd, data):
    if opts["badsum"]:
        opts["badsum"] = False
        data = data[:-1] + bytes([(data[-1] + 1) & 255])
    if opts["pause"]:
        opts["pause"] = False
        line.answer(fd, data[:4])
        time.sleep(0.025)
        data = data[4:]
    line.answer(fd, data)


def handle(fd, f):
    if f[2] == 1:
        print("rx sync", flush=True)
        send(fd, frame(1, 0, [0x02]))
        return
    ident = f[3] * 256 + f[4]
    cmd = f[5] * 256 + f[6]
    d = f[7:-1]
    c = chassis.get(ident)
    if cmd == 0x0001:
        print("rx chassis %d" % ident, flush=True)
        answer = [0x00, 0x02 if c is not None else 0x03]
    elif c is None:
        return
    else:
        slot = d[0] if d else 0
        m = c.get(slot)
        here = m is not None and not opts["mnt"]
        missing = [0x00, 0x06, slot]
        if cmd == 0x0004:
            print("rx module %d %d" % (ident, slot), flush=True)
            answer = [0x00, 0x05, slot] if here else missing
        elif cmd in (0x0016, 0x0014):
            par = d[1]
            if cmd == 0x0016:
                value = d[2] * 256 + d[3]
                print("rx set %d %d %d %d" % (ident, slot, par, value), flush=True)
                if here:
                    if par == 0:
                        m["sel"] = value - 1
                    else:
                        m["values"][m["sel"] % 5][par] = value
            else:
                print("rx get %d %d %d" % (ident, slot, par), flush=True)
            if here:
                value = m["sel"] + 1 if par == 0 else m["values"][m["sel"] % 5].get(par, 0)
                answer = [0x00, 0x15, slot, par, value >> 8, value & 255]
            else:
                answer = missing
        elif cmd == 0x0028:
            text = bytes(d[2:]).split(b"\0")[0].decode("latin-1")
            print("rx text %d %d %d %s" % (ident, slot, d[1], text), flush=True)
            if here:
                m["texts"][(d[1] - 1) % 5] = text
            answer = [0x00, 0x29] if here else missing
        elif cmd == 0x0026:
            print("rx gettext %d %d %d" % (ident, slot, d[1]), flush=True)
            if here:
                text = m["texts"][(d[1] - 1) % 5].encode("latin-1")
                answer = [0x00, 0x27, slot, d[1]] + list(text) + [0]
            else:
                answer = missing
        else:
            return
    send(fd, frame(2, ident, answer))


def main():
    global line
    line, rest = Line.from_args(sys.argv[1:])
    if line is None or line.kind != "pty":
        sys.stderr.write("usage: fake_avenue.py pty LINK [C:S,S ...]\n")
        return 2
    for spec in sys.argv[1 + rest:] or ["1:1"]:
        number, _, slots = spec.partition(":")
        chassis[int(number)] = {
            int(s): {"sel": 0, "values": [dict() for _ in range(5)], "texts": [""] * 5}
            for s in slots.split(",") if s
        }
    line.start()
    pending = [b""]

    def idle():
        # A gap ends whatever came; a frame it cut is named, so that a test can tell a chassis
        # that dropped a frame from one that was never sent it.
        if pending[0]:
            print("gap " + pending[0].hex(), flush=True)
        pending[0] = b""

    def received(conn, data):
        pending[0] += data
        while len(pending[0]) >= 2:
            want = pending[0][0] * 256 + pending[0][1]
            if want < 5 or want > 133:
                pending[0] = pending[0][1:]
                continue
            if len(pending[0]) < want:
                break
            handle(conn, pending[0][:want])
            pending[0] = pending[0][want:]

    def command(text):
        words = text.split()
        if words and words[0] in opts:
            opts[words[0]] = len(words) < 2 or words[1] == "1"

    return line.serve(received, command, timeout=0.02, idle=idle)


if __name__ == "__main__":
    sys.exit(main())
