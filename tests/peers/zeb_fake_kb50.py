#!/usr/bin/env python3
"""A KB50 resource panel on a pseudo-terminal, for tests (argv: "pty", the link to make at the
unit's device path). The panel only sends: per destination a message '%', the destination's
decimal digits, 'D', then each field introduced by "%C" (or %F, %P, %S, which the panel uses
alike) and ended by the next '%', and 'Z' after the '%' that ends the last field; a literal '%'
inside a field is doubled. Prints "pty PATH" once, then "tx TEXT" per write. Input lines:
  msg DEST FIELD|FIELD|...   "%<dest>D%C<field>%C<field>...%Z"
  raw TEXT                   TEXT as it is
  every MS                   the last write again every MS ms, as a panel repeats its state
                             (0: no more)
Closing the input ends it."""
import os
import select
import sys
import time
import tty


def message(dest, fields):
    body = "%%%dD" % dest
    for f in fields:
        body += "%C" + f.replace("%", "%%")
    return (body + "%Z").encode("latin-1")


def main():
    if len(sys.argv) < 3 or sys.argv[1] != "pty":
        sys.stderr.write("usage: zeb_fake_kb50.py pty LINK\n")
        sys.exit(2)
    master, slave = os.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    link = sys.argv[2]
    os.makedirs(os.path.dirname(link), exist_ok=True)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(name, link)
    print("pty " + name, flush=True)
    last = b""
    pending = ""
    every = 0.0
    next_repeat = 0.0

    def send(data):
        os.write(master, data)
        print("tx " + data.decode("latin-1"), flush=True)

    while True:
        if every and last and time.monotonic() >= next_repeat:
            send(last)
            next_repeat = time.monotonic() + every
        ready, _, _ = select.select([sys.stdin, master], [], [], 0.1)
        if master in ready:
            try:
                os.read(master, 4096)  # the unit sends nothing; whatever comes is dropped
            except OSError:
                pass
        if sys.stdin in ready:
            # Raw reads: a test's lines written at once all count, none left in a buffer that
            # select does not see.
            chunk = os.read(sys.stdin.fileno(), 4096)
            if not chunk:
                return
            pending += chunk.decode("latin-1")
            while "\n" in pending:
                line, pending = pending.split("\n", 1)
                words = line.split(" ", 2)
                if words[0] == "msg" and len(words) == 3:
                    last = message(int(words[1]), words[2].split("|"))
                elif words[0] == "raw":
                    last = line[4:].encode("latin-1")
                elif words[0] == "every" and len(words) == 2:
                    every = int(words[1]) / 1000.0
                    next_repeat = time.monotonic() + every
                    continue
                else:
                    continue
                send(last)


if __name__ == "__main__":
    main()
