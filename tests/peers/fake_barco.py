#!/usr/bin/env python3
"""A Barco wall controller and its modules over HYDRA XML (argv: WALL_ADDRESS [MODULE=ADDRESS
...] [--port N], port 8881 when not given): one listener per loopback address. Prints "port N"
once, then for each packet (the bytes up to LF) "rx ADDRESS COMMAND" with the command's ID
and, for source updates, " SOURCE=NAME TALLIES" (the module, the source's ID and name and the
three tally states), read with xml.etree; a packet that is not well-formed XML is printed "bad
ADDRESS". The wall answers getwall with the modules given, and every getversion and getmodule,
and every other packet is answered with an empty HYDRA packet, unless "silent" was the last
command ("answer" goes back). "stall ADDRESS" stops reading that address's connections (what
they are sent waits in their receive buffers, "--rcvbuf N" bytes each when given) and "read
ADDRESS" goes on, answering each packet it took; "burst ADDRESS N" sends N empty packets at
once on them. Per address: "close ADDRESS" closes its listener and connections and "open
ADDRESS" listens again; "silent ADDRESS" answers nothing there, "junk ADDRESS" answers each
packet with as many bytes that are no XML, "late ADDRESS MS" holds each answer back MS ms (0: at
once), and "answer ADDRESS" answers well again. "read ADDRESS" first prints "backlog ADDRESS N",
the packets its connections' receive buffers held, and "read ADDRESS" once it took them. Closing the input ends it."""
import select
import time
import socket
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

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


def main():
    args = [a for a in sys.argv[1:]]
    port = 8881
    if "--port" in args:
        i = args.index("--port")
        port = int(args[i + 1])
        del args[i:i + 2]
    rcvbuf = 0
    if "--rcvbuf" in args:
        i = args.index("--rcvbuf")
        rcvbuf = int(args[i + 1])
        del args[i:i + 2]
    if not args:
        sys.stderr.write("usage: fake_barco.py WALL_ADDRESS [MODULE=ADDRESS ...] [--port N]\n")
        return 2
    wall = args[0]
    modules = [tuple(a.split("=", 1)) for a in args[1:]]
    listeners = {}

    def listen(address, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if rcvbuf:
            # Before listening, so that the connections it accepts have it.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.bind((address, port))
        s.listen(4)
        listeners[s] = address
        return s.getsockname()[1]

    for address in [wall] + [a for _, a in modules]:
        port = listen(address, port)
    print("port %d" % port, flush=True)
    conns = {}  # socket -> [address, pending bytes]
    silent = False
    stalled = set()
    answers = {}  # address -> "silent", "junk" or a delay in seconds
    later = []  # [when, socket, bytes] answers held back

    def send(c, data):
        try:
            c.sendall(data)
        except OSError:
            pass

    def take(r):
        address = conns[r][0]
        while b"\n" in conns[r][1]:
            packet, _, rest = conns[r][1].partition(b"\n")
            conns[r][1] = rest
            line, name = describe(address, packet)
            print(line, flush=True)
            how = answers.get(address)
            if silent or how == "silent":
                continue
            if how == "junk":
                send(r, b"#" * len(packet) + b"\n")
                continue
            if name == "getwall" and address == wall:
                reply = getwall_reply(modules)
            else:
                reply = ACK
            if isinstance(how, float):
                later.append([time.monotonic() + how, r, reply])
            else:
                send(r, reply)

    def drain(address):
        held = 0
        for c in [c for c in conns if conns[c][0] == address]:
            c.setblocking(False)
            try:
                while True:
                    data = c.recv(65536)
                    if not data:
                        break
                    conns[c][1] += data
            except OSError:
                pass
            c.setblocking(True)
            held += conns[c][1].count(b"\n")
        print("backlog %s %d" % (address, held), flush=True)
        for c in [c for c in conns if conns[c][0] == address]:
            take(c)
        print("read %s" % address, flush=True)

    while True:
        now = time.monotonic()
        for item in [x for x in later if x[0] <= now]:
            later.remove(item)
            if item[1] in conns:
                send(item[1], item[2])
        timeout = max(0.0, min(x[0] for x in later) - now) if later else None
        reading = [c for c in conns if conns[c][0] not in stalled]
        ready, _, _ = select.select([sys.stdin] + list(listeners) + reading, [], [], timeout)
        for r in ready:
            if r is not sys.stdin and r not in listeners and r not in conns:
                continue  # closed by a command read before it
            if r is sys.stdin:
                line = sys.stdin.readline()
                if not line:
                    return 0
                words = line.split()
                if len(words) == 2 and words[0] == "stall":
                    stalled.add(words[1])
                elif len(words) == 2 and words[0] == "read":
                    stalled.discard(words[1])
                    drain(words[1])
                elif len(words) == 2 and words[0] == "close":
                    for s in [s for s in listeners if listeners[s] == words[1]]:
                        s.close()
                        del listeners[s]
                    for c in [c for c in conns if conns[c][0] == words[1]]:
                        c.close()
                        del conns[c]
                    later[:] = [x for x in later if x[1] in conns]
                elif len(words) == 2 and words[0] == "open":
                    listen(words[1], port)
                elif len(words) == 2 and words[0] in ("silent", "junk"):
                    answers[words[1]] = words[0]
                elif len(words) == 2 and words[0] == "answer":
                    answers.pop(words[1], None)
                elif len(words) == 3 and words[0] == "late":
                    answers[words[1]] = int(words[2]) / 1000.0 if int(words[2]) else None
                elif len(words) == 3 and words[0] == "burst":
                    for c, (address, _) in conns.items():
                        if address == words[1]:
                            c.sendall(ACK * int(words[2]))
                silent = {"silent": True, "answer": False}.get(line.strip(), silent)
                continue
            if r in listeners:
                c, _ = r.accept()
                conns[c] = [listeners[r], b""]
                print("open %s" % listeners[r], flush=True)
                continue
            try:
                data = r.recv(65536)
            except OSError:
                data = b""
            address = conns[r][0]
            if not data:
                print("closed %s" % address, flush=True)
                r.close()
                del conns[r]
                continue
            conns[r][1] += data
            take(r)


if __name__ == "__main__":
    sys.exit(main())
