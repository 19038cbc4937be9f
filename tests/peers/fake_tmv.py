#!/usr/bin/env python3
"""A TMV multiviewer's HTTP port (argv: ADDRESS [TARGET=FILE ...]) on a free port, built on
http.server. Prints "port N" once, then "rx HEX..." for every request exactly as it arrived
(request line, headers and body). A GET whose target's path ("/multiviewer" of
"http://127.0.0.1/multiviewer") names a file of the set is answered 200 with the file's bytes,
others 404; a POST is answered 200 with no body. Requests without a Host header are accepted:
the unit sends none, and a strict HTTP/1.1 server would answer them 400. Commands on standard
input: "serve TARGET FILE" changes or adds a document, "status CODE" answers every GET with
that code from now on ("status 200" goes back to the documents). Closing the input ends it."""
import http.server
import os
import socketserver
import sys
import threading
import urllib.parse

documents = {}
forced = [200]
lock = threading.Lock()


class Tee:
    """The request's input, keeping every byte read from it."""

    def __init__(self, f):
        self.f = f
        self.seen = bytearray()

    def readline(self, size=-1):
        line = self.f.readline(size)
        self.seen += line
        return line

    def read(self, size=-1):
        data = self.f.read(size)
        self.seen += data
        return data

    def close(self):
        self.f.close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.rfile = Tee(self.rfile)

    def log_message(self, *args):
        pass

    def report(self):
        with lock:
            print("rx " + " ".join("%02X" % b for b in self.rfile.seen), flush=True)
        self.rfile.seen = bytearray()

    def answer(self, code, body=b""):
        self.send_response_only(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.report()
        path = urllib.parse.urlsplit(self.path).path or self.path
        with lock:
            body = documents.get(path)
            code = forced[0]
        if code != 200:
            self.answer(code)
        elif body is None:
            self.answer(404)
        else:
            self.answer(200, body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        self.report()
        self.answer(200)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(target, name):
    with open(name, "rb") as f:
        body = f.read()
    with lock:
        documents[target] = body


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: fake_tmv.py ADDRESS [TARGET=FILE ...]\n")
        return 2
    for arg in sys.argv[2:]:
        target, _, name = arg.partition("=")
        serve(target, name)
    server = Server((sys.argv[1], 0), Handler)
    print("port %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    for line in sys.stdin:
        words = line.split()
        if len(words) == 3 and words[0] == "serve" and os.path.exists(words[2]):
            serve(words[1], words[2])
        elif len(words) == 2 and words[0] == "status" and words[1].isdigit():
            with lock:
                forced[0] = int(words[1])
    server.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
