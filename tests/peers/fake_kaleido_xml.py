#!/usr/bin/env python3
"""A Kaleido multiviewer's XML remote-control port (argv: ADDRESS [PORT], port 13000 when not
given), read as the multiviewer reads it: a stream of single XML elements, each ended by CR, LF
or both. Prints "port N" once, then for each element "rx ELEMENT" (bytes below 0x20 or above
0x7E as {xx}), or "bad ELEMENT" when it is not one well-formed element. Answers "<openID>" with
"<ack/>" CR LF, or as the last "answer" command chose: "answer ack", "answer nack", "answer
junk" (an element that is neither), "answer silent" (nothing). Every other element gets
"<ack/>" CR LF unless the answers are silent. Keeps per address the text and status
("<setKDynamicText>", "<setKText>", "<setKStatusMessage>") and the layout; "show ADDRESS"
prints "state ADDRESS text=.. status=..", "layout" prints "layout NAME", "say TEXT" sends TEXT
and CR LF on every connection, "close" drops them. A connection is printed "open N" and
"closed N". Closing the input ends it."""
import re
import select
import socket
import sys
import xml.etree.ElementTree as ET

texts = {}
statuses = {}
layout = [""]
answer = ["ack"]


def shown(data):
    return "".join(chr(b) if 0x20 <= b <= 0x7E else "{%02x}" % b for b in data)


def attributes(body):
    """The name="value" pairs of a "set ..." body, as unescaped by the XML reader: a value may
    hold double quotes of its own, so it ends at the quote before the next name or the end."""
    return dict(re.findall(r'(\w+)="(.*?)"(?=\s+\w+="|\s*$)', body, re.S))


def reply(element):
    if answer[0] == "silent":
        return b""
    if element.tag == "openID" and answer[0] == "nack":
        return b"<nack/>\r\n"
    if element.tag == "openID" and answer[0] == "junk":
        return b"<hello/>\r\n"
    return b"<ack/>\r\n"


def keep(element):
    body = element.text or ""
    if not body.startswith("set "):
        return
    a = attributes(body)
    if element.tag == "setKDynamicText" and "address" in a:
        texts[a["address"]] = a.get("text", "")
    elif element.tag == "setKText" and "channelname" in a:
        texts[a["channelname"]] = a.get("text", "")
    elif element.tag == "setKStatusMessage" and "id" in a:
        statuses[a["id"]] = a.get("status", "")
    elif element.tag == "setKCurrentLayout":
        layout[0] = body[4:]


def element_of(data):
    """The one element data holds, or None."""
    try:
        return ET.fromstring(data.decode("latin-1"))
    except ET.ParseError:
        return None


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: fake_kaleido_xml.py ADDRESS [PORT]\n")
        return 2
    port = int(sys.argv[2]) if len(sys.argv) > 2 else 13000
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((sys.argv[1], port))
    listener.listen(8)
    print("port %d" % listener.getsockname()[1], flush=True)
    conns = {}  # socket -> (number, pending bytes)
    count = 0
    while True:
        ready, _, _ = select.select([sys.stdin, listener] + list(conns), [], [])
        for r in ready:
            if r is sys.stdin:
                line = sys.stdin.readline()
                if not line:
                    return 0
                words = line.strip().split(" ", 1)
                if words[0] == "answer" and len(words) > 1:
                    answer[0] = words[1]
                elif words[0] == "show" and len(words) > 1:
                    print("state %s text=%s status=%s" % (words[1], texts.get(words[1], ""),
                                                           statuses.get(words[1], "")), flush=True)
                elif words[0] == "layout":
                    print("layout " + layout[0], flush=True)
                elif words[0] == "say" and len(words) > 1:
                    for c, (n, _) in list(conns.items()):
                        try:
                            c.sendall(words[1].encode("latin-1") + b"\r\n")
                        except OSError:
                            c.close()
                            del conns[c]
                            print("closed %d" % n, flush=True)
                elif words[0] == "close":
                    for c, (n, _) in list(conns.items()):
                        c.close()
                        print("closed %d" % n, flush=True)
                    conns.clear()
                continue
            if r is listener:
                c, _ = listener.accept()
                count += 1
                conns[c] = (count, b"")
                print("open %d" % count, flush=True)
                continue
            number, pending = conns[r]
            try:
                data = r.recv(65536)
            except OSError:
                data = b""
            if not data:
                r.close()
                del conns[r]
                print("closed %d" % number, flush=True)
                continue
            pending += data
            out = b""
            while True:
                cut = min([i for i in (pending.find(b"\r"), pending.find(b"\n")) if i >= 0],
                          default=-1)
                if cut < 0:
                    break
                message, pending = pending[:cut], pending[cut + 1:]
                if not message:
                    continue
                element = element_of(message)
                if element is None:
                    print("bad " + shown(message), flush=True)
                    continue
                print("rx " + shown(message), flush=True)
                keep(element)
                out += reply(element)
            conns[r] = (number, pending)
            if out:
                # The unit may close its end at any time (a node deleted, a unit stopping):
                # that connection ends here, and the fake goes on serving the others.
                try:
                    r.sendall(out)
                except OSError:
                    r.close()
                    del conns[r]
                    print("closed %d" % number, flush=True)


if __name__ == "__main__":
    sys.exit(main())
