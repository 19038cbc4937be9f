#!/usr/bin/env python3
"""Configuration record files read and written from outside the controller: the layout with
struct, the CRC-16/ARC bit by bit, the record types from their own table here. The cfg tests
run it to check what the controller wrote and to make files (sound or damaged) for it to read.

  cfgtool.py selftest                 the CRC of "123456789" must be 0xBB3D
  cfgtool.py dump FILE CODE           one line for the header, then one per slot
  cfgtool.py write FILE CODE [OPTIONS] SLOT...
      SLOT  u:TEXT  a record (TEXT with backslash escapes, e.g. VIDEO\\0MON1)
            f:HH    a free slot filled with the byte HH
            t:TEXT  a record whose text CRC is wrong
            h:TEXT  a record whose header CRC is wrong
            L:TEXT  a record whose length field says 0xFFFF, both CRCs sound
      --version V            file version (default: the type's current one)
      --counts USED,UNUSED   header counts (default: counted from the slots)
      --name NAME            header name (default: "QR" and the code)
      --bad-header-crc       a wrong file header CRC
      --extra N              N bytes of 0x00 appended (a negative N cuts the file)
      --info A,U,D           admin bits, user bits, display of every record (hex, 20-byte kinds)
      --text N               text slot length N (for dump too): old versions such as 2 (12-byte
                             record headers) or 3 of a type whose table here has no length for it
"""

import argparse
import struct
import sys

# code: (file name, current version, {version: text slot length})
TYPES = {
    "DR": ("DR.CFG", 3, {3: 60, 5: 60}),
    "DP": ("DP.CFG", 3, {3: 6, 5: 6}),
    "DN": ("DN.CFG", 5, {5: 269, 3: 77}),
    "SN": ("SN.CFG", 5, {5: 269, 3: 77}),
    "RI": ("RI.CFG", 5, {5: 183, 3: 63}),
    "RO": ("RO.CFG", 5, {5: 185, 3: 66}),
    "RCI": ("RCI.CFG", 3, {3: 67}),
    "RCO": ("RCO.CFG", 3, {3: 50}),
    "AI": ("ZEB.ID", 1, {1: 3}),
    "DS": ("DS.CFG", 5, {5: 320, 3: 320}),
    "SD": ("SD.CFG", 5, {5: 63, 3: 55}),
    "SC": ("SC.CFG", 3, {3: 320}),
    "SA": ("SA.CFG", 5, {5: 82, 3: 60}),
    "VC": ("VC.CFG", 3, {3: 320}),
    "OC": ("OC.CFG", 3, {3: 320}),
    "DI": ("IP.ID", 1, {1: 17}),
    "CS": ("CS.CFG", 3, {3: 320, 5: 0}),
    "IP": ("XX.ID", 1, {1: 17}),
    "DG": ("DG.CFG", 3, {3: 70, 5: 70}),
    "NP": ("NP.ID", 4, {4: 96}),
    "PI": ("PI.CFG", 3, {3: 107}),
    "VS": ("VS.CFG", 3, {3: 320}),
    "TA": ("TA.CFG", 3, {3: 320}),
    "PRR": ("PRR.CFG", 5, {5: 28, 3: 23}),
    "PRI": ("PRI.CFG", 5, {5: 269, 3: 269}),
    "PRO": ("PRO.CFG", 5, {5: 269, 3: 269}),
    "DT": ("DT.CFG", 5, {5: 72, 3: 64}),
    "LDN": ("LDN.CFG", 5, {5: 185, 3: 185}),
    "LSN": ("LSN.CFG", 5, {5: 185, 3: 185}),
    "GN": ("GN.CFG", 3, {3: 59}),
    "WO": ("WO.CFG", 5, {5: 80, 3: 59}),
    "PD": ("PD.CFG", 3, {3: 107}),
}

HEADER_SIZE = {1: 12, 2: 12, 3: 20, 4: 12, 5: 20}  # other versions are measured with 12


def crc16_arc(data, crc=0):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


TEXT_OVERRIDE = None  # --text: the text slot length of every version


def text_length(code, version):
    if TEXT_OVERRIDE is not None:
        return TEXT_OVERRIDE
    return TYPES[code][2].get(version, 0)


def slot_size(code, version):
    return HEADER_SIZE.get(version, 12) + text_length(code, version)


def show(data):
    """Bytes as text: printable as they are, NUL as \\0, others as \\xHH."""
    out = []
    for b in data:
        if b == 0:
            out.append("\\0")
        elif 32 <= b < 127 and b != 0x5C:
            out.append(chr(b))
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def file_header(code, version, used, unused, name=None, bad_crc=False):
    raw = struct.pack("<8sHhh", (name or "QR" + code).encode(), version, used, unused)
    crc = crc16_arc(raw) ^ (0xFFFF if bad_crc else 0)
    return raw + struct.pack("<H", crc)


def slot(code, version, text, used, record_no=0, info=(0, 0, 0), fill=None, bad_text_crc=False,
         bad_header_crc=False, bad_length=False):
    """The bytes of one slot: a record of text, or a free slot full of fill."""
    tlen = text_length(code, version)
    if fill is not None:
        body, length = bytes([fill]) * tlen, tlen
    else:
        assert len(text) <= tlen, "text longer than its slot"
        body, length = text + bytes(tlen - len(text)), 0xFFFF if bad_length else len(text)
    text_crc = crc16_arc(body) ^ (0x00FF if bad_text_crc else 0)
    old = struct.pack("<HHHHH", 1 if used else 0, 0xFFFF, 0xFFFF, length, text_crc)
    if HEADER_SIZE.get(version, 12) == 20:
        head = struct.pack("<HHHH", record_no if used else 0, *(info if used else (0, 0, 0))) + old
    else:
        head = old
    crc = crc16_arc(head) ^ (0xFFFF if bad_header_crc else 0)
    return head + struct.pack("<H", crc) + body


def write(path, code, slots, version=None, counts=None, name=None, bad_header_crc=False,
          extra=0, info=(0, 0, 0)):
    """slots: list of ("u"|"t"|"h"|"L", bytes) records or ("f", fill) free slots."""
    version = TYPES[code][1] if version is None else version
    body = b""
    used = 0
    for n, (kind, value) in enumerate(slots):
        if kind == "f":
            body += slot(code, version, b"", False, fill=value)
        else:
            used += 1
            body += slot(code, version, value, True, record_no=n, info=info,
                         bad_text_crc=kind == "t", bad_header_crc=kind == "h",
                         bad_length=kind == "L")
    used, unused = counts if counts else (used, len(slots) - used)
    data = file_header(code, version, used, unused, name, bad_header_crc) + body
    data = data + bytes(extra) if extra >= 0 else data[:extra]
    with open(path, "wb") as f:
        f.write(data)


def dump(path, code):
    """The file as lines: "header ..." then "slot N ..." for every slot the file holds."""
    data = open(path, "rb").read()
    lines = []
    if len(data) < 16:
        return ["short size=%d" % len(data)]
    name, version, used, unused, crc = struct.unpack_from("<8sHhhH", data, 0)
    size = slot_size(code, version)
    expected = 16 + (used + unused) * size
    lines.append("header name=%s version=%d used=%d unused=%d crc=%s size=%d expected=%d" % (
        name.rstrip(b"\0").decode("latin-1"), version, used, unused,
        "ok" if crc == crc16_arc(data[:14]) else "bad", len(data), expected))
    hsize = HEADER_SIZE.get(version, 12)
    tlen = text_length(code, version)
    n = 0
    for at in range(16, len(data) - size + 1, size):
        head = data[at:at + hsize]
        body = data[at + hsize:at + size]
        rused, _nxt, _prv, length, text_crc, hcrc = struct.unpack_from("<HHHHHH", head, hsize - 12)
        checks = []
        if hcrc != crc16_arc(head[:hsize - 2]):
            checks.append("header")
        if text_crc != crc16_arc(body):
            checks.append("text")
        line = "slot %d %s length=%d" % (n, "used" if rused else "free", length)
        if hsize == 20:
            record_no, admin, user, display = struct.unpack_from("<HHHH", head, 0)
            line += " record_no=%d info=%04x,%04x,%d" % (record_no, admin, user, display)
        if rused:
            pad = body[length:] if length <= tlen else b""
            line += " text=%s pad=%s" % (show(body[:length]), "ok" if not any(pad) else "bad")
        else:
            line += " fill=%s" % ("%02x" % body[0] if body and body == bytes([body[0]]) * tlen
                                  else "mixed")
        lines.append(line + " crc=" + ("+".join(checks) + "-bad" if checks else "ok"))
        n += 1
    if (len(data) - 16) % size:
        lines.append("tail=%d" % ((len(data) - 16) % size))
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["selftest", "dump", "write"])
    parser.add_argument("file", nargs="?")
    parser.add_argument("code", nargs="?")
    parser.add_argument("slots", nargs="*")
    parser.add_argument("--version", type=int)
    parser.add_argument("--counts")
    parser.add_argument("--name")
    parser.add_argument("--bad-header-crc", action="store_true")
    parser.add_argument("--extra", type=int, default=0)
    parser.add_argument("--info", default="0,0,0")
    parser.add_argument("--text", type=int)
    args = parser.parse_intermixed_args()
    global TEXT_OVERRIDE
    TEXT_OVERRIDE = args.text
    if args.command == "selftest":
        value = crc16_arc(b"123456789")
        print("crc=%04x" % value)
        return 0 if value == 0xBB3D else 1
    if args.command == "dump":
        print("\n".join(dump(args.file, args.code)))
        return 0
    slots = []
    for s in args.slots:
        kind, _, value = s.partition(":")
        if kind == "f":
            slots.append(("f", int(value, 16)))
        else:
            slots.append((kind, value.encode("latin-1").decode("unicode_escape").encode("latin-1")))
    counts = tuple(int(c) for c in args.counts.split(",")) if args.counts else None
    a, u, d = args.info.split(",")
    write(args.file, args.code, slots, args.version, counts, args.name, args.bad_header_crc,
          args.extra, (int(a, 16), int(u, 16), int(d)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
