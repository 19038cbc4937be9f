#!/usr/bin/env python3
"""A line of Avitek label displays on a pseudo-terminal (argv: "pty", the link), read as the
displays read their commands: ASCII lines ended by CR, each naming a six-digit serial number.
Prints "pty PATH" once, then "rx COMMAND" for each command (bytes below 0x20 or above 0x7E as
{xx}), and keeps per serial number its colours, tallies, text and label; the input line
"show SERIAL" prints "state SERIAL label=.. border=.. clk=.. tally=... text=.. font=.. lbl=..";
the far-end verbs of fake_line.py take the line away. Closing the input ends it."""
import sys

from fake_line import Line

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
    line, _ = Line.from_args(sys.argv[1:])
    if line is None or line.kind != "pty":
        sys.stderr.write("usage: fake_avitek.py pty LINK\n")
        return 2
    line.start()
    pending = [b""]

    def received(_, data):
        pending[0] += data
        while b"\r" in pending[0]:
            command, pending[0] = pending[0].split(b"\r", 1)
            print("rx " + shown(command), flush=True)
            keep(command.decode("latin-1"))

    def command(text):
        words = text.split()
        if len(words) == 2 and words[0] == "show":
            s = state.get(words[1], {})
            print("state %s %s" % (words[1], " ".join(
                "%s=%s" % (k, ",".join(v) if isinstance(v, list) else v)
                for k, v in sorted(s.items()))), flush=True)

    return line.serve(received, command)


if __name__ == "__main__":
    sys.exit(main())
