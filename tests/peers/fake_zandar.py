#!/usr/bin/env python3
"""A Zandar multiviewer on a pseudo-terminal (argv: "pty", the link), answering each command
(ended by CR) with "\\r\\n>", or with "F<code> ...\\r\\n>" when refusing. Prints "pty PATH" once,
then "rx COMMAND" per command. Keeps the echo state (ECHO_OFF), the windows' texts and the shown
layout (DISPLAY); "state" prints them. Input lines: "silent 1|0" (answer nothing), "refuse 1|0"
(refuse every command), "state". Closing the input ends it."""
import os
import select
import sys
import time
import tty

opts = {"silent": False, "refuse": False}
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
    if len(sys.argv) < 3 or sys.argv[1] != "pty":
        sys.stderr.write("usage: fake_zandar.py pty LINK\n")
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
        ready, _, _ = select.select([sys.stdin, master], [], [], 0.05)
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return 0
            words = line.split()
            if words and words[0] in opts:
                opts[words[0]] = len(words) < 2 or words[1] == "1"
            elif words and words[0] == "state":
                print("echo %d layout %s" % (state["echo"], state["layout"]), flush=True)
                for w, c in sorted(state["windows"].items()):
                    print("window %s %s" % (w, c), flush=True)
        if master not in ready:
            continue
        try:
            data = os.read(master, 512)
        except OSError:
            data = b""
        if not data:
            time.sleep(0.01)
            continue
        pending += data
        while b"\r" in pending:
            command, _, pending = pending.partition(b"\r")
            text = command.decode("latin-1")
            print("rx " + text, flush=True)
            if opts["silent"]:
                continue
            if opts["refuse"]:
                os.write(master, b"F1 refused\r\n>")
            else:
                keep(text)
                os.write(master, b"\r\n>")


if __name__ == "__main__":
    sys.exit(main())
