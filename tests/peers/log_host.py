#!/usr/bin/env python3
"""A logging host for the tally loggers' tests, from the loggers' byte layout and RFC 6455.

log_host.py HOST PORT [--ws] [--connect]

Listens on HOST:PORT (0: any free port) and prints "port N" first. Every connection gets a
number n from 0 on ("conn n"); every byte it brings is printed with its arrival time as
"data n SECONDS HEX". With --ws a connection must first send an opening handshake (answered with
Sec-WebSocket-Accept from SHA-1 and base64); each frame must have FIN set, opcode 1 and the mask
bit (else "bad n REASON"), and its unmasked message is printed as "msg n SECONDS HEAD PAYLOAD",
HEAD the frame's first two bytes and PAYLOAD in hexadecimal; a close frame prints "closed n".
With --connect it connects to HOST:PORT as a client instead (a log server's client), prints
"port PORT" and records what the server sends. Commands on standard input: "close n" ends
connection n; "quit" ends the host. Standard library only.
"""
import base64
import hashlib
import select
import socket
import sys
import threading
import time

WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
lock = threading.Lock()
conns = {}


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_exact(sock, n, buf):
    while len(buf) < n:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError
        buf += chunk
    return buf[:n], buf[n:]


def ws_serve(n, sock):
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(4096)
        if not chunk:
            return
        buf += chunk
    head, buf = buf.split(b"\r\n\r\n", 1)
    key = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            key = value.strip()
    if key is None:
        say("bad %d no-key" % n)
        return
    accept = base64.b64encode(hashlib.sha1(key + WS_GUID).digest())
    sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    say("open %d" % n)
    while True:
        hdr, buf = read_exact(sock, 2, buf)
        fin, opcode = hdr[0] & 0x80, hdr[0] & 0x0F
        masked, length = hdr[1] & 0x80, hdr[1] & 0x7F
        if length == 126:
            ext, buf = read_exact(sock, 2, buf)
            length = int.from_bytes(ext, "big")
        elif length == 127:
            ext, buf = read_exact(sock, 8, buf)
            length = int.from_bytes(ext, "big")
        mask = b"\0\0\0\0"
        if masked:
            mask, buf = read_exact(sock, 4, buf)
        payload, buf = read_exact(sock, length, buf)
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        if opcode == 8:
            say("closed %d" % n)
            return
        if not fin or opcode != 1 or not masked:
            say("bad %d fin=%d opcode=%d masked=%d" % (n, bool(fin), opcode, bool(masked)))
            continue
        say("msg %d %.3f %s %s" % (n, time.time(), hdr.hex(), payload.hex()))


def tcp_serve(n, sock):
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return
        say("data %d %.3f %s" % (n, time.time(), chunk.hex()))


def serve(n, sock, ws):
    try:
        (ws_serve if ws else tcp_serve)(n, sock)
    except (EOFError, OSError):
        pass
    say("gone %d" % n)


def commands():
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["close"] and len(words) == 2:
            sock = conns.get(int(words[1]))
            if sock:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()
        elif words[:1] == ["quit"]:
            break
    sys.exit(0)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    ws, connect = "--ws" in sys.argv, "--connect" in sys.argv
    host, port = args[0], int(args[1])
    threading.Thread(target=commands, daemon=True).start()
    if connect:
        for _ in range(200):
            try:
                sock = socket.create_connection((host, port))
                break
            except OSError:
                time.sleep(0.1)
        else:
            say("port 0")
            return
        say("port %d" % port)
        conns[0] = sock
        say("conn 0")
        serve(0, sock, False)
        return
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(16)
    say("port %d" % listener.getsockname()[1])
    n = 0
    while True:
        readable, _, _ = select.select([listener], [], [], 0.5)
        if not readable:
            continue
        sock, _ = listener.accept()
        conns[n] = sock
        say("conn %d" % n)
        threading.Thread(target=serve, args=(n, sock, ws), daemon=True).start()
        n += 1


if __name__ == "__main__":
    main()
