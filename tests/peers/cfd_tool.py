#!/usr/bin/env python3
"""A configuration tool's folder command: one save-settings message (FunctionCode 19, class 1)
over TCP to the unit's set-up port, with no address bitmap (so no unit is addressed and the
unit runs the folder field) and the folder field "15:" holding LIST.

  cfd_tool.py HOST LIST [--port 10023] [--wait MS]

Connects (retrying until --wait runs out, the unit may still be starting), sends the message,
then reads until the unit closes the connection or --wait runs out. Prints "sent" and, when
the connection ended, "closed"; exits 0 once the message was sent, 1 when it could not be.
"""

import argparse
import socket
import struct
import sys
import time


def message(folder_list):
    # Version, bitmap length "00" (no bitmaps), then the folder field with its NUL.
    data = b"001\x00" + b"00" + b"15:" + folder_list.encode("latin-1") + b"\x00"
    header = b"QRUDP001"
    header += struct.pack("<B", 65)  # cmd
    header += struct.pack("<HHHH", 0, 0, 0, 0)  # mseq, aseq, didx, sidx
    header += struct.pack("<H", len(data) + 5)  # length
    header += struct.pack("<BBB", 19, 1, 1)  # FunctionCode, MessageClass, Flags
    header += struct.pack("<H", len(data))  # DataLength
    assert len(header) == 24
    return header + data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host")
    parser.add_argument("list")
    parser.add_argument("--port", type=int, default=10023)
    parser.add_argument("--wait", type=int, default=20000)
    args = parser.parse_args()
    until = time.monotonic() + args.wait / 1000
    sock = None
    while sock is None:
        try:
            sock = socket.create_connection((args.host, args.port), timeout=1)
        except OSError as e:
            if time.monotonic() >= until:
                print("error %s" % e, flush=True)
                return 1
            time.sleep(0.05)
    sock.sendall(message(args.list))
    print("sent", flush=True)
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return 0
        sock.settimeout(left)
        try:
            if not sock.recv(4096):
                break
        except socket.timeout:
            return 0
        except OSError:
            break
    print("closed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
