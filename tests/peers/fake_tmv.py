#!/usr/bin/env python3
"""A TMV multiviewer's HTTP port (argv: ADDRESS [TARGET=FILE ...] on a free port, or "tcp" ADDRESS
PORT [TARGET=FILE ...] as fake_line.py takes it). Prints "port N" once, then "rx HEX..." for
every request exactly as it arrived (request line, headers and body). A GET whose target's path
("/multiviewer" of "http://127.0.0.1/multiviewer") names a file of the set is answered 200 with
the file's bytes, others 404; a POST is answered 200 with no body. Requests without a Host
header are accepted: the unit sends none, and a strict HTTP/1.1 server would answer them 400.
Connections stay open for the next request. Commands on standard input: "serve TARGET FILE"
changes or adds a document, "status CODE" answers every GET with that code from now on ("status
200" goes back to the documents), and the far-end verbs of fake_line.py take the port away or
make it answer nothing, junk or late. Closing the input ends it. Standard library only."""
import http
import os
import sys
import urllib.parse

from fake_line import Line

documents = {}
forced = [200]


def serve(target, name):
    with open(name, "rb") as f:
        documents[target] = f.read()


def head_end(data):
    """Where a request's head ends (after its empty line), or -1 while it has not."""
    ends = [(data.find(sep), len(sep)) for sep in (b"\r\n\r\n", b"\n\n")]
    ends = [at + n for at, n in ends if at >= 0]
    return min(ends) if ends else -1


def content_length(head):
    for line in head.split(b"\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            try:
                return max(0, int(value.strip()))
            except ValueError:
                return 0
    return 0


def response(code, body=b""):
    try:
        phrase = http.HTTPStatus(code).phrase
    except ValueError:
        phrase = ""
    return (("HTTP/1.1 %d %s\r\nContent-Length: %d\r\n\r\n" % (code, phrase, len(body))).encode()
            + body)


def answer_of(request):
    words = request.split(b"\r\n", 1)[0].split(b"\n", 1)[0].split()
    if len(words) < 2:
        return response(400)
    if words[0] == b"POST":
        return response(200)
    if words[0] != b"GET":
        return response(501)
    target = words[1].decode("latin-1")
    path = urllib.parse.urlsplit(target).path or target
    if forced[0] != 200:
        return response(forced[0])
    body = documents.get(path)
    return response(404) if body is None else response(200, body)


def main():
    args = sys.argv[1:]
    line, rest = Line.from_args(args)
    if line is None and args:
        line, rest = Line("tcp", args[0], 0), 1
    if line is None or line.kind != "tcp":
        sys.stderr.write("usage: fake_tmv.py ADDRESS | tcp ADDRESS PORT [TARGET=FILE ...]\n")
        return 2
    for arg in args[rest:]:
        target, _, name = arg.partition("=")
        serve(target, name)
    pending = {}

    def closed(conn):
        pending.pop(conn, None)

    def received(conn, data):
        pending[conn] = pending.get(conn, b"") + data
        while True:
            data = pending[conn]
            end = head_end(data)
            if end < 0:
                return
            whole = end + content_length(data[:end])
            if len(data) < whole:
                return
            request, pending[conn] = data[:whole], data[whole:]
            print("rx " + " ".join("%02X" % b for b in request), flush=True)
            line.answer(conn, answer_of(request))

    def command(text):
        words = text.split()
        if len(words) == 3 and words[0] == "serve" and os.path.exists(words[2]):
            serve(words[1], words[2])
        elif len(words) == 2 and words[0] == "status" and words[1].isdigit():
            forced[0] = int(words[1])

    line.closed = closed
    line.start()
    return line.serve(received, command)


if __name__ == "__main__":
    sys.exit(main())
