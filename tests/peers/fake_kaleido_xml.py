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
and CR LF on every connection; the far-end verbs of fake_line.py take it away ("close" drops the
connections). A connection is printed "open N" and "closed N". Closing the input ends it."""
import re
import sys
import xml.etree.ElementTree as ET

from fake_line import Line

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
    line = Line("tcp", sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 13000)
    conns = {}  # socket -> [number, pending bytes]
    count = [0]

    def opened(conn):
        count[0] += 1
        conns[conn] = [count[0], b""]
        print("open %d" % count[0], flush=True)

    def closed(conn):
        print("closed %d" % conns.pop(conn)[0], flush=True)

    def received(conn, data):
        conns[conn][1] += data
        out = b""
        while True:
            pending = conns[conn][1]
            cut = min([i for i in (pending.find(b"\r"), pending.find(b"\n")) if i >= 0],
                      default=-1)
            if cut < 0:
                break
            message, conns[conn][1] = pending[:cut], pending[cut + 1:]
            if not message:
                continue
            element = element_of(message)
            if element is None:
                print("bad " + shown(message), flush=True)
                continue
            print("rx " + shown(message), flush=True)
            keep(element)
            out += reply(element)
        # The unit may close its end at any time (a node deleted, a unit stopping): that
        # connection ends here, and the fake goes on serving the others.
        if out and not line.answer(conn, out):
            line.drop(conn)

    def command(text):
        words = text.strip().split(" ", 1)
        if words[0] == "answer" and len(words) > 1:
            answer[0] = words[1]
        elif words[0] == "show" and len(words) > 1:
            print("state %s text=%s status=%s" % (words[1], texts.get(words[1], ""),
                                                   statuses.get(words[1], "")), flush=True)
        elif words[0] == "layout":
            print("layout " + layout[0], flush=True)
        elif words[0] == "say" and len(words) > 1:
            for conn in list(line.conns):
                if not line.write(conn, words[1].encode("latin-1") + b"\r\n"):
                    line.drop(conn)

    line.opened, line.closed = opened, closed
    line.start()
    return line.serve(received, command, timeout=0.5)


if __name__ == "__main__":
    sys.exit(main())
