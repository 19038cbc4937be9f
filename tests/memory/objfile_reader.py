#!/usr/bin/env python3
"""Reads a non-volatile object file on its own terms, for the tests: the 24-byte header,
then fixed-size records of name field, data and CRC-16/ARC. Prints one line per item:

  header <24 bytes in hex> crc=ok|bad
  sizes block=B object=O name=N option=X used=U
  record <i> crc=ok|bad|blank name=<text> data=<hex>
  size <file length>
"""
import struct
import sys


def crc16_arc(data, crc=0):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def main(path):
    with open(path, "rb") as f:
        raw = f.read()
    head = raw[:24]
    (_filetype, _version, block, objsz, namesz, option, used,
     head_crc) = struct.unpack("<8sHHHHIHH", head)
    print("header %s crc=%s" % (head.hex(), "ok" if crc16_arc(head[:22]) == head_crc else "bad"))
    print("sizes block=%d object=%d name=%d option=%d used=%d" % (block, objsz, namesz, option, used))
    record = namesz + objsz + 2
    for i in range(used):
        at = 24 + i * record
        body = raw[at:at + record]
        if len(body) < record:
            print("record %d short" % i)
            break
        name, data = body[:namesz], body[namesz:namesz + objsz]
        (crc,) = struct.unpack("<H", body[namesz + objsz:])
        if not any(body):
            state = "blank"
        else:
            state = "ok" if crc16_arc(data, crc16_arc(name)) == crc else "bad"
        text = name.split(b"\0", 1)[0].decode("latin-1")
        print("record %d crc=%s name=%s data=%s" % (i, state, text, data.hex()))
    print("size %d" % len(raw))


if __name__ == "__main__":
    main(sys.argv[1])
