#!/usr/bin/python3
"""Outside reader of a record permission file, written from the file layout alone.

Usage: rpf_reader.py FILE

Prints one line "start=S count=C control=N literal=M" and then one line per record whose
permission is defined: "R permitted" or "R denied" (R the record index). Exits 2 when the
file is not a sound version 1 permission file (name, version, either CRC, streams), with the
reason on standard error.
"""
import struct
import sys

import crcmod.predefined

# CRC-16/ARC: reflected polynomial 0xA001, start 0, no final inversion ("123456789" -> 0xBB3D).
crc16 = crcmod.predefined.mkCrcFun("crc-16")


def fail(reason):
    sys.stderr.write(reason + "\n")
    sys.exit(2)


def expand(control, literal):
    out = bytearray()
    used = 0
    at = 0
    while at < len(control):
        kind = control[at]
        if kind == 0xAA:
            if at + 4 > len(control):
                fail("short run item")
            (length,) = struct.unpack_from("<H", control, at + 1)
            out += bytes([control[at + 3]]) * length
            at += 4
        elif kind == 0xA5:
            if at + 3 > len(control):
                fail("short literal item")
            (length,) = struct.unpack_from("<H", control, at + 1)
            if used + length > len(literal):
                fail("literal stream too short")
            out += literal[used:used + length]
            used += length
            at += 3
        else:
            fail("bad control byte %02x" % kind)
    if used != len(literal):
        fail("literal bytes left over")
    return bytes(out)


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 22:
        fail("short header")
    name, version, control_length, literal_length, start, count, header_crc, file_crc = \
        struct.unpack_from("<8sHHHHHHH", data, 0)
    if name != b"QRRECPM\0":
        fail("file type name")
    if version != 1:
        fail("version %d" % version)
    if crc16(data[:18]) != header_crc:
        fail("header CRC")
    control = data[22:22 + control_length]
    literal = data[22 + control_length:22 + control_length + literal_length]
    if len(control) != control_length or len(literal) != literal_length:
        fail("streams shorter than the header says")
    if len(data) != 22 + control_length + literal_length:
        fail("bytes after the streams")
    if crc16(literal, crc16(control)) != file_crc:
        fail("file CRC")
    bitmap = expand(control, literal)
    half = (count + 7) // 8
    if len(bitmap) != 2 * half:
        fail("bitmap of %d bytes for %d records" % (len(bitmap), count))
    value, mask = bitmap[:half], bitmap[half:]
    records = []
    for n in range(count):
        if mask[n // 8] >> (n % 8) & 1:
            records.append((start + n, bool(value[n // 8] >> (n % 8) & 1)))
        elif value[n // 8] >> (n % 8) & 1:
            fail("value bit of undefined record %d" % (start + n))
    return start, count, control_length, literal_length, records


def main():
    if len(sys.argv) != 2:
        fail(__doc__)
    start, count, control_length, literal_length, records = read(sys.argv[1])
    print("start=%d count=%d control=%d literal=%d" % (start, count, control_length,
                                                       literal_length))
    for index, permitted in records:
        print("%d %s" % (index, "permitted" if permitted else "denied"))


if __name__ == "__main__":
    main()
