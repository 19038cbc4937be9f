#!/usr/bin/env python3
"""A line of Avitek label displays on a pseudo-terminal (argv: "pty", the link), read as the
displays read their commands: ASCII lines ended by CR, each naming a six-digit serial number.
Prints "pty PATH" once, then "rx COMMAND" for each command (bytes below 0x20 or above 0x7E as
{xx}), and keeps per serial number its colours, tallies, text and label; the input line
"show SERIAL" prints "state SERIAL label=.. border=.. clk=.. tally=... text=.. font=.. lbl=..".
Closing the input ends it."""
import os
import select
import sys
import tty

state = {}


def shown(data):
    return "".join(chr(b) if 0x20 <= b <= 0x7E else "{%02x}" % b for b in data)


def keep(command):
    parts = command.split(" ", 2)
    if len(parts) < 3 or len(parts[1]) != 6 or not parts[1].isdigit():
        return
    name, serial, rest = parts
    s = state.setdefault(serial, {"tally": ["0", "0", "0"]})
    if name == "ZC":
        what, _, colour = rest.partition(" ")
        s[what] = colour
    elif name == "ZT":
        n, _, on = rest.partition(" ")
        if n in ("1", "2", "3"):
            s["tally"][int(n) - 1] = on
    elif name == "ZX":
        text, _, font = rest.rpartition(" ")
        s["text"], s["font"] = text, font
    elif name == "ZL":
        s["lbl"] = rest


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "pty":
        sys.stderr.write("usage: fake_avitek.py pty LINK\n")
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
    pending = b""
    while True:
        ready, _, _ = select.select([sys.stdin, master], [], [])
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return 0
            words = line.split()
            if len(words) == 2 and words[0] == "show":
                s = state.get(words[1], {})
                print("state %s %s" % (words[1], " ".join(
                    "%s=%s" % (k, ",".join(v) if isinstance(v, list) else v)
                    for k, v in sorted(s.items()))), flush=True)
        if master in ready:
            try:
                data = os.read(master, 512)
            except OSError:
                data = b""
            if not data:
                select.select([], [], [], 0.01)
                continue
            pending += data
            while b"\r" in pending:
                command, pending = pending.split(b"\r", 1)
                print("rx " + shown(command), flush=True)
                keep(command.decode("latin-1"))


if __name__ == "__main__":
    sys.exit(main())
