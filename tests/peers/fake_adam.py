#!/usr/bin/env python3
"""A Telex ADAM intercom on a pseudo-terminal (argv: "pty", the link, then source texts
"KP12=CAM1,KP13=CAM2"). The line protocol: printable ASCII lines ended by CR, or by two
hexadecimal checksum digits and LF (the digits are the 8-bit two's complement of the sum of the
payload's bytes; either case is accepted). Every line the unit sends is answered with one line:
"OK" with "OK"; a query "NA" + two letters + "?" + digits ("NAKP?12") with the source's text
line ("KP12NA" + its four characters); a text write ("KP12NA" + four characters) by keeping the
text and answering "OK"; anything else "OK". Prints "pty PATH" once, then "rx LINE" per line
received (a checksum line as "rx cs LINE", a bad one as "rx badsum LINE") and "tx LINE" per
line sent. Input lines: "cs 1|0" (answer with checksum digits and LF, or CR), "silent 1|0"
(answer nothing), "text ID TEXT" (the intercom's own text of a source), "sz LINE" (send
"SZ:" + LINE), "state" (prints "source ID TEXT" per source). Closing the input ends it."""
import re
import sys

from fake_line import Line

opts = {"cs": False}
line = None
sources = {}

QUERY = re.compile(rb"^NA([A-Z]{2})\?(\d+)$")
WRITE = re.compile(rb"^([A-Z]{1,4}\d+)NA(.{0,4})$", re.S)


def checksum(payload):
    return b"%02X" % ((-sum(payload)) & 0xFF)


def send(fd, payload, answering=True):
    data = payload + (checksum(payload) + b"\n" if opts["cs"] else b"\r")
    (line.answer if answering else line.write)(fd, data)
    print("tx " + payload.decode("latin-1"), flush=True)


def answer(fd, payload):
    if line.silent:
        return
    q = QUERY.match(payload)
    if q:
        ident = q.group(1) + q.group(2)
        send(fd, ident + b"NA" + sources.get(ident, b"    "))
        return
    w = WRITE.match(payload)
    if w:
        sources[w.group(1)] = w.group(2).ljust(4)[:4]
    send(fd, b"OK")


def lines_of(buffer):
    """Splits complete lines off buffer: (kind, payload) with kind "cr", "cs" or "badsum"."""
    out = []
    while True:
        m = re.search(rb"[\r\n]", buffer)
        if not m:
            return out, buffer
        end = m.start()
        raw, buffer = buffer[:end], buffer[end + 1:]
        if m.group() == b"\r":
            if raw:
                out.append(("cr", raw))
            continue
        if not raw:
            continue
        body, digits = raw[:-2], raw[-2:]
        try:
            good = len(raw) >= 2 and (sum(body) + int(digits, 16)) & 0xFF == 0
        except ValueError:
            good = False
        out.append(("cs", body) if good else ("badsum", raw))


def main():
    global line
    line, rest = Line.from_args(sys.argv[1:])
    if line is None or line.kind != "pty":
        sys.stderr.write("usage: fake_adam.py pty LINK [ID=TEXT,...]\n")
        return 2
    if len(sys.argv) > 1 + rest and sys.argv[1 + rest]:
        for item in sys.argv[1 + rest].split(","):
            ident, _, text = item.partition("=")
            sources[ident.encode()] = text.encode("latin-1").ljust(4)[:4]
    line.start()
    buffer = [b""]

    def received(conn, data):
        lines, buffer[0] = lines_of(buffer[0] + data)
        for kind, payload in lines:
            shown = payload.decode("latin-1")
            print("rx " + ("" if kind == "cr" else kind + " ") + shown, flush=True)
            if kind != "badsum":
                answer(conn, payload)

    def command(text):
        words = text.split(" ", 2)
        if words[0] in opts:
            opts[words[0]] = len(words) < 2 or words[1] == "1"
        elif words[0] == "text" and len(words) > 2:
            sources[words[1].encode()] = words[2].encode("latin-1").ljust(4)[:4]
        elif words[0] == "sz":
            for conn in line.conns:
                send(conn, b"SZ:" + " ".join(words[1:]).encode("latin-1"), answering=False)
        elif words[0] == "state":
            for ident, text in sorted(sources.items()):
                print("source %s %s" % (ident.decode(), text.decode("latin-1")), flush=True)

    return line.serve(received, command)


if __name__ == "__main__":
    sys.exit(main())
