#!/usr/bin/env python3
"""A switcher that sends the display-unit label protocol, for tests. A message is text and
commands: '%', an optional decimal number and a letter; "%nD" the display address, "%nS" the
sections (bit 0 section 1, bit 1 section 2, bit 2 section 3; 0 the unsectioned text), "%nC"
colour code n for the selected sections, "%Z" the end, "%%" a literal percent sign.
argv: "server PORT" (listen on 127.0.0.1, PORT 0 picks a free one; a newer connection replaces
the older) or "client ADDRESS:PORT" (connect to a unit that listens, again after a close).
Prints "port N" once, then "connected" and "closed" as the connection comes and goes and
"tx TEXT" per write. Input lines:
  label ADDRESS SECTION COLOURS TEXT  "%<address>D%<1 << (section-1)>S<text>%<c>C...%Z"; section
                                      0 sends the unsectioned text, COLOURS is "-" or "3,5"
  raw TEXT                            TEXT as it is, where \\xNN stands for the byte NN
  split N TEXT                        TEXT in two writes, the first of N bytes, 0.2 s apart
  every MS                            the last write again every MS ms, as a switcher repeats its
                                      state (0: no more)
  close                               close the connection
Closing the input ends it."""
import os
import select
import socket
import sys
import time


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        if text.startswith("\\x", i) and i + 4 <= len(text):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += text[i].encode("latin-1")
            i += 1
    return bytes(out)


def label_message(address, section, colours, text):
    body = "%%%dD" % address
    body += "%%%dS" % ((1 << (section - 1)) if section > 0 else 0)
    body += text.replace("%", "%%")
    if colours != "-":
        for c in colours.split(","):
            body += "%%%dC" % int(c)
    return (body + "%Z").encode("latin-1")


def main():
    mode, where = sys.argv[1], sys.argv[2]
    listener = None
    conn = None
    target = None
    if mode == "server":
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", int(where)))
        listener.listen(4)
        say("port %d" % listener.getsockname()[1])
    else:
        host, port = where.rsplit(":", 1)
        target = (host, int(port))
        say("port %d" % target[1])
    next_try = 0.0
    last = b""
    pending = ""
    every = 0.0
    next_repeat = 0.0

    def send(data):
        nonlocal conn, last
        last = data
        if conn is None:
            say("dropped %d" % len(data))
            return
        try:
            conn.sendall(data)
        except OSError:
            # The unit's side went away: the connection is gone, as a read would find.
            conn.close()
            conn = None
            say("closed")
            return
        say("tx " + data.decode("latin-1"))

    while True:
        if target and conn is None and time.monotonic() >= next_try:
            try:
                conn = socket.create_connection(target, timeout=1)
                conn.settimeout(None)
                say("connected")
            except OSError:
                next_try = time.monotonic() + 0.1
        if every and time.monotonic() >= next_repeat:
            if conn is not None and last:
                send(last)
            next_repeat = time.monotonic() + every
        watch = [sys.stdin] + ([listener] if listener else []) + ([conn] if conn else [])
        ready, _, _ = select.select(watch, [], [], 0.1)
        if listener in ready:
            fresh, _ = listener.accept()
            if conn:
                conn.close()
            conn = fresh
            say("connected")
        if conn is not None and conn in ready:
            try:
                data = conn.recv(4096)
            except OSError:
                data = b""
            if not data:
                conn.close()
                conn = None
                say("closed")
        if sys.stdin in ready:
            # Raw reads: a test's lines written at once all count, none left in a buffer that
            # select does not see.
            chunk = os.read(sys.stdin.fileno(), 4096)
            if not chunk:
                return
            pending += chunk.decode("latin-1")
            while "\n" in pending:
                line, pending = pending.split("\n", 1)
                words = line.split(" ")
                if words[0] == "label" and len(words) >= 5:
                    send(label_message(int(words[1]), int(words[2]), words[3],
                                       " ".join(words[4:])))
                elif words[0] == "raw":
                    send(unescape(" ".join(words[1:])))
                elif words[0] == "split" and len(words) >= 3:
                    data = unescape(" ".join(words[2:]))
                    n = int(words[1])
                    send(data[:n])
                    time.sleep(0.2)
                    send(data[n:])
                elif words[0] == "every" and len(words) == 2:
                    every = int(words[1]) / 1000.0
                    next_repeat = time.monotonic() + every
                elif words[0] == "close" and conn:
                    conn.close()
                    conn = None
                    say("closed")
                    next_try = time.monotonic() + 0.5


if __name__ == "__main__":
    main()
