#!/usr/bin/env python3
# A fake scoreboard or switcher tally feed for tests: writes For-A tally frames, HD1000 state
# tables, Daktronics and OES scoreboard frames, built here from the protocols' byte layouts with
# their checksums, to a pty linked at LINK or as UDP datagrams to ADDRESS:PORT.
#
#   zeb_fake_feed.py pty LINK | udp ADDRESS PORT
#
# The first line on standard output is "pty PATH" or "port PORT". Lines on standard input:
#   dak football|hockey FIELD...   a Daktronics frame, the fields in layout order, each padded
#                                  with spaces to its width ("_" stands for a space)
#   forasw [pgm N...] [pst N...]   a For-A frame of sources 1-16 on each bus
#   hd1000 pgm N                   an HD1000 table whose PGM bus selects source number N
#   oes ID TEXT                    an OES frame of message id ID and data TEXT
#   raw HEX...                     the bytes as they are
#   every MS                       the last frame again every MS ms, as a scoreboard repeats its
#                                  state (0: no more)
# Each frame written is printed as "tx" and its bytes in hex.
import os
import select
import socket
import sys
import time
import tty

DAK_WIDTHS = {
    "football": [5, 10, 10, 2, 2, 1, 2, 1, 2, 1, 1, 2, 1, 1],
    "hockey": [7, 1, 2, 2, 1, 1, 2, 2, 2, 2, 5, 2, 5, 2, 5, 2, 5],
}


def dak_frame(sport, fields):
    data = b""
    for i, width in enumerate(DAK_WIDTHS[sport]):
        text = fields[i].replace("_", " ") if i < len(fields) else ""
        data += text.encode()[:width].ljust(width, b" ")
    return b"\x01" + data + ("%02X" % (sum(data) & 0xFF)).encode() + b"\x04"


def forasw_frame(args):
    bits = [0] * 32
    bus = 0
    for a in args:
        if a.lower() == "pgm":
            bus = 0
        elif a.lower() == "pst":
            bus = 16
        elif 1 <= int(a) <= 16:
            bits[bus + int(a) - 1] = 1
    data = []
    for byte in range(5):  # 7 bits a byte, 35 bits; the last data byte is not read
        value = 0
        for bit in range(7):
            at = byte * 7 + bit
            if at < 32 and bits[at]:
                value |= 1 << bit
        data.append(value)
    data.append(0)
    return bytes([0xFF, len(data) + 1, 0x01] + data)


def hd1000_frame(source):
    table = bytes([0xF0, source] + [0] * 9 + [0xFF])
    return table + bytes([(-sum(table)) & 0xFF])


def oes_frame(msgid, text):
    body = msgid.encode()[:1] + text.encode()
    cs = (0x02 + sum(body)) & 0x7F
    if cs <= 0x1F:
        cs += 0x20
    return b"\x02" + body + bytes([cs]) + b"\r"


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "pty":
        master, slave = os.openpty()
        tty.setraw(slave)
        name = os.ttyname(slave)
        if os.path.lexists(args[1]):
            os.unlink(args[1])
        os.makedirs(os.path.dirname(args[1]), exist_ok=True)
        os.symlink(name, args[1])
        send = lambda b: os.write(master, b)
        print("pty " + args[1], flush=True)
    elif len(args) == 3 and args[0] == "udp":
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        to = (args[1], int(args[2]))
        send = lambda b: sock.sendto(b, to)
        print("port " + args[2], flush=True)
    else:
        print("usage: zeb_fake_feed.py pty LINK | udp ADDRESS PORT", file=sys.stderr)
        return 2

    def write(frame):
        try:
            send(frame)
        except OSError as e:  # nobody receives yet: a datagram is lost, as on a network
            print("send failed: %s" % e, flush=True)
            return
        print("tx " + " ".join("%02X" % b for b in frame), flush=True)

    # Lines are read from the descriptor, not the buffered file, so that the wait for the next
    # one can also wait for the next repeat.
    pending, last, every, due = b"", None, 0, 0.0
    while True:
        timeout = None
        if every and last is not None:
            timeout = max(0.0, due - time.monotonic())
        if not select.select([0], [], [], timeout)[0]:
            write(last)
            due = time.monotonic() + every / 1000.0
            continue
        chunk = os.read(0, 4096)
        if not chunk:
            return 0
        pending += chunk
        lines = pending.split(b"\n")
        pending = lines.pop()
        for line in lines:
            frame = command(line.decode(errors="replace").split())
            if isinstance(frame, int):
                every, due = frame, time.monotonic() + frame / 1000.0
            elif frame is not None:
                write(frame)
                last = frame


# The frame a command line stands for; the repeat interval in ms for "every"; None for none.
def command(words):
    if not words:
        return None
    try:
        if words[0] == "every":
            return max(0, int(words[1]))
        if words[0] == "dak":
            return dak_frame(words[1], words[2:])
        if words[0] == "forasw":
            return forasw_frame(words[1:])
        if words[0] == "hd1000":
            return hd1000_frame(int(words[2]))
        if words[0] == "oes":
            return oes_frame(words[1], " ".join(words[2:]))
        if words[0] == "raw":
            return bytes.fromhex("".join(words[1:]))
    except (IndexError, ValueError, KeyError) as e:
        print("bad line: %s" % e, flush=True)
        return None
    print("unknown " + words[0], flush=True)
    return None


if __name__ == "__main__":
    sys.exit(main())
