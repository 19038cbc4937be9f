#!/usr/bin/env python3
"""Ensemble Avenue chassis on a pseudo-terminal (argv: "pty", the link, then chassis numbers
each with its slots as "C:S,S"; default "1:1"), answering the link's frames as the modules do.
Prints "pty PATH" once, then one line per request: "rx sync", "rx chassis C", "rx module C S",
"rx set C S PARAM VALUE", "rx get C S PARAM", "rx text C S CH TEXT", "rx gettext C S CH".
Input lines: "silent 1|0" (answer nothing), "mnt 1|0" (modules answer "not there"),
"badsum" (the next answer's checksum is wrong), "pause" (the next answer stops 25 ms inside).
Closing the input ends it."""
import os
import select
import sys
import time
import tty

chassis = {}
opts = {"silent": False, "mnt": False, "badsum": False, "pause": False}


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
        os.write(fd, data[:4])
        time.sleep(0.025)
        data = data[4:]
    os.write(fd, data)


def handle(fd, f):
    if f[2] == 1:
        print("rx sync", flush=True)
        if not opts["silent"]:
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
    if not opts["silent"]:
        send(fd, frame(2, ident, answer))


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "pty":
        sys.stderr.write("usage: fake_avenue.py pty LINK [C:S,S ...]\n")
        return 2
    for spec in sys.argv[3:] or ["1:1"]:
        number, _, slots = spec.partition(":")
        chassis[int(number)] = {
            int(s): {"sel": 0, "values": [dict() for _ in range(5)], "texts": [""] * 5}
            for s in slots.split(",") if s
        }
    master, slave = os.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    link = sys.argv[2]
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(name, link)
    print("pty " + name, flush=True)
    pending = b""
    while True:
        ready, _, _ = select.select([sys.stdin, master], [], [], 0.02)
        if not ready:
            pending = b""  # a gap ends whatever came
            continue
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return 0
            words = line.split()
            if words and words[0] in opts:
                opts[words[0]] = len(words) < 2 or words[1] == "1"
        if master in ready:
            try:
                data = os.read(master, 512)
            except OSError:
                data = b""
            if not data:
                time.sleep(0.01)
                continue
            pending += data
            while len(pending) >= 2:
                want = pending[0] * 256 + pending[1]
                if want < 5 or want > 133:
                    pending = pending[1:]
                    continue
                if len(pending) < want:
                    break
                handle(master, pending[:want])
                pending = pending[want:]


if __name__ == "__main__":
    sys.exit(main())
