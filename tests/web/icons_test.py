#!/usr/bin/env python3
"""The stylesheets' images: the generator run again into a scratch folder gives the committed PNG
files and generated C++ source byte for byte; every PNG has the size and colour type its rule
calls for, the transparent icons a clear corner, and the tree sprite its minus and plus boxes.

    icons_test.py [--contact-sheet FILE.png]   (the sheet of all icons, for a person to look at)
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
GENERATED = ["src/web/pages/icons.h", "src/web/pages/icons.cpp"]

# name: (width, height, colour type, transparent background)
ICONS = {"logo": (26, 27, 2, False), "connected": (16, 16, 2, False),
         "backupmode": (16, 16, 6, True), "tick": (16, 16, 6, True),
         "tickfaded": (16, 16, 6, True), "treebox": (16, 32, 2, False)}
for name in ("search", "reload", "viewchecked", "pagenext", "pageprevious", "pagehome",
             "pageend", "upload", "zoomin", "zoomout", "updatechanges", "updateall",
             "savetallymap", "loadtallymap", "newtallymap", "showresourcetree",
             "reloadtallymap", "live", "nonlive"):
    ICONS[name] = (32, 32, 6, True)
for name in ("reverseaxis", "diagonal", "crossclear", "tallymap"):  # opaque squares, with alpha
    ICONS[name] = (32, 32, 6, False)


def decode(data):
    """(width, height, colour type, rows of pixel tuples) of an 8-bit PNG, any filter."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, idat, head = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        assert struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] == \
            zlib.crc32(kind + body), "bad CRC in " + kind.decode()
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, ctype = head[:4]
    assert depth == 8
    bpp = {2: 3, 6: 4}[ctype]
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        rows.append([tuple(line[x * bpp:(x + 1) * bpp]) for x in range(width)])
        prev = line
    return width, height, ctype, rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--contact-sheet")
    args = parser.parse_args()
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as scratch:
        cmd = [sys.executable, os.path.join(REPO, "tools", "make_icons.py"), "--root", scratch]
        if args.contact_sheet:
            cmd += ["--contact-sheet", args.contact_sheet]
        subprocess.run(cmd, check=True, timeout=120)
        made = sorted(os.listdir(os.path.join(scratch, "assets", "icons")))
        check(made == sorted(n + ".png" for n in ICONS), "icons made: %s" % made)
        for rel in GENERATED + ["assets/icons/" + n for n in made]:
            with open(os.path.join(scratch, rel), "rb") as a:
                fresh = a.read()
            with open(os.path.join(REPO, rel), "rb") as b:
                check(fresh == b.read(), rel + " differs from what the generator makes")

    images = {}
    for name, (w, h, ctype, clear) in ICONS.items():
        with open(os.path.join(REPO, "assets", "icons", name + ".png"), "rb") as f:
            width, height, got_type, rows = decode(f.read())
        images[name] = rows
        check((width, height, got_type) == (w, h, ctype),
              "%s: %dx%d type %d" % (name, width, height, got_type))
        if ctype == 6:
            corner = rows[0][0][3]
            check(corner == 0 if clear else corner == 255, "%s: corner alpha %d" % (name, corner))

    # The tree sprite: a 9 x 9 box at the top left with a 5 x 1 black bar in its middle row (the
    # minus), the same box 16 lower with the bar crossed by a 1 x 5 one (the plus), white around.
    tree = images["treebox"]
    black, white = (0, 0, 0), (255, 255, 255)
    for top, plus in ((0, False), (16, True)):
        for x in range(2, 7):
            check(tree[top + 4][x] == black, "tree bar at (%d,%d)" % (x, top + 4))
        for x in (1, 7):
            check(tree[top + 4][x] != black, "tree bar too long at (%d,%d)" % (x, top + 4))
        for y in (2, 3, 5, 6):
            got = tree[top + y][4] == black
            check(got == plus, "tree %s at (4,%d)" % ("plus" if plus else "minus", top + y))
        for i in range(9):  # the frame
            for x, y in ((i, top), (i, top + 8), (0, top + i), (8, top + i)):
                check(tree[y][x] not in (black, white), "tree frame at (%d,%d)" % (x, y))
        check(tree[top + 1][1] == white, "tree face starts white at (1,%d)" % (top + 1))
    for x, y in ((9, 4), (15, 0), (4, 10), (4, 12), (12, 20), (4, 26), (15, 31)):
        check(tree[y][x] == white, "tree ground at (%d,%d)" % (x, y))

    for f in failures:
        print("FAIL:", f)
    total = 1
    print("%d passed, %d failed" % (total - (1 if failures else 0), 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
