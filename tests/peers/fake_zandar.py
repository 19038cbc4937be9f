#!/usr/bin/env python3
"""A Zandar multiviewer on a pseudo-terminal (argv: "pty", the link), answering each command
(ended by CR) with "\\r\\n>", or with "F<code> ...\\r\\n>" when refusing. Prints "pty PATH" once,
then "rx COMMAND" per command. Keeps the echo state (ECHO_OFF), the windows' texts and the shown
layout (DISPLAY); "state" prints them. Input lines: "refuse 1|0" (refuse every command), "state",
and the far-end verbs of fake_line.py ("silent 1|0" answers nothing). Closing the input ends
it."""
import sys

from fake_line import Line

opts = {"refuse": False}
state = {"echo": True, "layout": "", "windows": {}}


def keep(command):
    words = command.split(" ", 2)
    if command == "ECHO_OFF":
        state["echo"] = False
    elif words[0] == "DISPLAY" and len(words) > 1:
        state["layout"] = command[len("DISPLAY "):]
    elif words[0] in ("PIP_TXT_SET", "PIP_TEXT_OFF", "PL_NAME") and len(words) > 1:
        state["windows"][words[1]] = command


def main():
    line, _ = Line.from_args(sys.argv[1:])
    if line is None or line.kind != "pty":
        sys.stderr.write("usage: fake_zandar.py pty LINK\n")
        return 2
    line.start()
    pending = [b""]

    def received(conn, data):
        pending[0] += data
        while b"\r" in pending[0]:
            command, _, pending[0] = pending[0].partition(b"\r")
            text = command.decode("latin-1")
            print("rx " + text, flush=True)
            if opts["refuse"]:
                line.answer(conn, b"F1 refused\r\n>")
            else:
                keep(text)
                line.answer(conn, b"\r\n>")

    def command(text):
        words = text.split()
        if words and words[0] in opts:
            opts[words[0]] = len(words) < 2 or words[1] == "1"
        elif words and words[0] == "state":
            print("echo %d layout %s" % (state["echo"], state["layout"]), flush=True)
            for w, c in sorted(state["windows"].items()):
                print("window %s %s" % (w, c), flush=True)

    return line.serve(received, command)


if __name__ == "__main__":
    sys.exit(main())
