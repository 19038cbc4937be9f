#!/usr/bin/env python3
"""A Barco wall controller and its modules over HYDRA XML (argv: WALL_ADDRESS [MODULE=ADDRESS
...] [--port N] [--rcvbuf N], port 8881 when not given; the receive buffer of its connections in
bytes, small for a module whose window closes soon when it stops reading): one listener per
loopback address, each a line of fake_line.py. Prints "port N" once, then for each packet (the
bytes up to LF) "rx ADDRESS COMMAND" with the command's ID and, for source updates, "
SOURCE=NAME TALLIES" (the module, the source's ID and name and the three tally states), read
with xml.etree; a packet that is not well-formed XML is printed "bad ADDRESS". A connection is
printed "open ADDRESS" and "closed ADDRESS". The wall answers getwall with the modules given,
and every other packet is answered with an empty HYDRA packet.

The far-end verbs of fake_line.py take an address away when they name it ("down ADDRESS", "up
ADDRESS", "stall ADDRESS", "read ADDRESS", "silent ADDRESS", "junk ADDRESS", "late ADDRESS MS",
"answer ADDRESS"), and every address when they name none; junk answers keep their LF, so each is
a packet that is no XML. "burst ADDRESS N" sends N empty packets at once on that address's
connections. Closing the input ends it."""
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

from fake_line import Line, say, serve_lines

ACK = b'<XML><PACKET MODULE="HYDRA" VERSION="1.0"></PACKET></XML>\n'


def getwall_reply(modules):
    listed = "".join('<MODULE ID=%s ADDRESS=%s></MODULE>' % (quoteattr(m), quoteattr(a))
                     for m, a in modules)
    return ('<XML><PACKET MODULE="HYDRA" VERSION="1.0"><TRANSACTIONRESULT SERIAL="1" MODE="0">'
            '<COMMANDRESULT SERIAL="1" ERROR="0"><WALL ID="W">%s</WALL></COMMANDRESULT>'
            '</TRANSACTIONRESULT></PACKET></XML>\n' % listed).encode()


def describe(address, packet):
    try:
        root = ET.fromstring(packet.decode("latin-1"))
    except ET.ParseError:
        return "bad %s" % address, None
    command = root.find(".//COMMAND")
    name = command.get("ID", "") if command is not None else ""
    line = "rx %s %s" % (address, name)
    for module in root.iter("MODULE"):
        for source in module.iter("SOURCE"):
            tallies = "".join((t.findtext("STATE") or "?") for t in source.iter("TALLY"))
            line += " %s.%s=%s %s" % (module.get("ID", ""), source.get("ID", ""),
                                      source.findtext("NAME") or "", tallies)
        for layout in module.iter("LAYOUT"):
            line += " %s:%s" % (module.get("ID", ""), layout.get("ID", ""))
    return line, name


def option(args, name, default):
    """The number after name in args, taken out of them; default when it is not there."""
    if name not in args:
        return default
    i = args.index(name)
    value = int(args[i + 1])
    del args[i:i + 2]
    return value


def main():
    args = sys.argv[1:]
    try:
        port = option(args, "--port", 8881)
        rcvbuf = option(args, "--rcvbuf", 0)
    except (IndexError, ValueError):
        args = []
    if not args or any("=" not in a for a in args[1:]):
        sys.stderr.write("usage: fake_barco.py WALL_ADDRESS [MODULE=ADDRESS ...] [--port N] "
                         "[--rcvbuf N]\n")
        return 2
    wall = args[0]
    modules = [tuple(a.split("=", 1)) for a in args[1:]]
    lines = [Line("tcp", address, port, rcvbuf) for address in [wall] + [a for _, a in modules]]
    pending = {}  # connection -> the bytes after its last whole packet

    def serving(line):
        address = line.where

        def opened(conn):
            pending[conn] = b""
            say("open %s" % address)

        def closed(conn):
            pending.pop(conn, None)
            say("closed %s" % address)

        def received(conn, data):
            pending[conn] += data
            while b"\n" in pending[conn]:
                packet, _, pending[conn] = pending[conn].partition(b"\n")
                text, name = describe(address, packet)
                say(text)
                line.answer(conn, getwall_reply(modules) if name == "getwall" and
                            address == wall else ACK)

        line.opened, line.closed, line.received = opened, closed, received
        line.end = b"\n"

    # The wall's port (a free one when given 0) is every module's too.
    for line in lines:
        line.port = lines[0].port
        line.open()
        serving(line)
    say("port %d" % lines[0].port)

    def command(text):
        words = text.split()
        if len(words) == 3 and words[0] == "burst" and words[2].isdigit():
            for line in lines:
                if line.where == words[1]:
                    for conn in list(line.conns):
                        line.write(conn, ACK * int(words[2]))
        elif words:
            sys.stderr.write("fake_barco.py: no such command: %s\n" % text)

    return serve_lines(lines, command)


if __name__ == "__main__":
    sys.exit(main())
