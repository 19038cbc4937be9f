#!/usr/bin/env python3
"""Draws the inline images of the web pages' stylesheets from simple shapes and writes them as PNG
files (assets/icons/) and as the generated C++ source src/web/pages/icons.{h,cpp}, whose texts
carry each image's base64 spread over CSS continuation lines. Standard library only (zlib and
struct); the output depends on nothing but this script, so running it again gives the same bytes.

    tools/make_icons.py [--root DIR] [--contact-sheet FILE.png]

--root writes below DIR instead of the repository (the test compares the two); --contact-sheet
also writes one PNG showing every icon at four times its size on a checked ground.
"""

import argparse
import base64
import math
import os
import struct
import zlib

SS = 4  # samples a pixel along each axis; coverage gives the edges their soft look


def hexc(text, a=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), a)


# ---------------------------------------------------------------- shapes: (x, y) -> inside

def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rrect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1, a0=None, a1=None):
    """Ring between radii r0 and r1; with a0/a1 (degrees, clockwise from 3 o'clock with y down)
    only the arc from a0 to a1 going clockwise."""
    def inside(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        if not (r0 * r0 <= d <= r1 * r1):
            return False
        if a0 is None:
            return True
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return (a - a0) % 360 <= (a1 - a0) % 360
    return inside


def poly(points):
    def inside(x, y):
        n = len(points)
        hit = False
        j = n - 1
        for i in range(n):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def seg(x0, y0, x1, y1, w):
    dx, dy = x1 - x0, y1 - y0
    ll = dx * dx + dy * dy

    def inside(x, y):
        t = 0.0 if ll == 0 else max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / ll))
        px, py = x0 + t * dx - x, y0 + t * dy - y
        return px * px + py * py <= w * w / 4
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def vgrad(top, bottom, y0, y1):
    """A colour that runs from top at y0 to bottom at y1."""
    def colour(x, y):
        t = max(0.0, min(1.0, (y - y0) / max(1e-9, y1 - y0)))
        return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
    return colour


# ---------------------------------------------------------------- canvas

class Canvas:
    def __init__(self, w, h, ground=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [[list(map(float, ground)) for _ in range(w)] for _ in range(h)]

    def draw(self, shape, colour):
        for j in range(self.h):
            for i in range(self.w):
                hits = 0
                for sj in range(SS):
                    for si in range(SS):
                        if shape(i + (si + 0.5) / SS, j + (sj + 0.5) / SS):
                            hits += 1
                if not hits:
                    continue
                c = colour(i + 0.5, j + 0.5) if callable(colour) else colour
                a = c[3] / 255.0 * hits / (SS * SS)
                p = self.px[j][i]
                out_a = a + p[3] / 255.0 * (1 - a)
                for k in range(3):
                    if out_a > 0:
                        p[k] = (c[k] * a + p[k] * p[3] / 255.0 * (1 - a)) / out_a
                p[3] = out_a * 255.0

    def put(self, i, j, colour):
        self.px[j][i] = list(map(float, colour))

    def rows(self, alpha):
        for row in self.px:
            out = bytearray()
            for p in row:
                out += bytes(max(0, min(255, round(v))) for v in (p if alpha else p[:3]))
            yield bytes(out)


def png_bytes(width, height, rows, alpha):
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    head = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


# ---------------------------------------------------------------- the icons

WHITE = hexc("ffffff")
BLUE = hexc("2a62c9")
DARKBLUE = hexc("123a8a")
GREEN = hexc("2aa632")
GREY = hexc("9a9a9a")
NAVY = hexc("14245c")


def glossy_blue(y0, y1):
    return vgrad(hexc("8cc4ff"), hexc("1546a8"), y0, y1)


def logo():
    c = Canvas(26, 27, hexc("1d2f6b"))
    c.draw(rect(0, 0, 26, 2), hexc("e8a020"))
    c.draw(rect(0, 25, 26, 27), hexc("e8a020"))
    # Z
    c.draw(union(rect(1, 8, 8, 10), rect(1, 17, 8, 19), seg(7, 9.5, 2, 17.5, 2)), WHITE)
    # E
    c.draw(union(rect(9, 8, 11, 19), rect(9, 8, 16, 10), rect(9, 12.5, 15, 14.5),
                 rect(9, 17, 16, 19)), WHITE)
    # B
    c.draw(union(rect(17, 8, 19, 19), rect(17, 8, 22, 10), rect(17, 12.5, 22, 14.5),
                 rect(17, 17, 22, 19), ring(21.5, 11.25, 1.25, 3.25, 270, 90),
                 ring(21.5, 15.75, 1.25, 3.25, 270, 90)), WHITE)
    return c


def connected():
    c = Canvas(16, 16, hexc("3c4650"))
    c.draw(disc(8, 8, 6.5), vgrad(hexc("6fe06f"), hexc("1c8a1c"), 1.5, 14.5))
    c.draw(union(seg(4.5, 8, 7, 10.5, 2), seg(7, 10.5, 11.5, 5, 2)), WHITE)
    return c


def backupmode():
    c = Canvas(16, 16)
    c.draw(ring(8, 9, 4, 6.5, 300, 240), hexc("f08a10"))
    c.draw(rect(7, 1, 9, 8), hexc("8a1010"))
    return c


def magnifier(c, ox, oy, glass, rim, handle):
    c.draw(seg(ox + 8, oy + 8, ox + 13, oy + 13, 3.5), handle)
    c.draw(disc(ox, oy, 9.5), rim)
    c.draw(disc(ox, oy, 7.5), glass)


def search():
    c = Canvas(32, 32)
    c.draw(rrect(1, 1, 31, 31, 6), vgrad(hexc("5a9af0"), hexc("1a4aa8"), 1, 31))
    c.draw(ring(13, 13, 5, 7.5), WHITE)
    c.draw(seg(18.5, 18.5, 25, 25, 4), WHITE)
    return c


def clockwise_arrow(c, cx, cy, r0, r1, colour):
    """A ring-shaped arrow running clockwise, open at the top, its head at the top pointing right."""
    c.draw(ring(cx, cy, r0, r1, 300, 250), colour)
    mid = (r0 + r1) / 2
    hx = cx + mid * math.cos(math.radians(300))
    hy = cy + mid * math.sin(math.radians(300))
    w = r1 - r0
    c.draw(poly([(hx - 1, hy - w * 1.3), (hx + w * 1.6, hy + 0.8), (hx - 1, hy + w * 1.3)]), colour)


def reload():
    c = Canvas(32, 32)
    clockwise_arrow(c, 16, 17, 7, 11, vgrad(hexc("6fdc6f"), hexc("178a17"), 4, 30))
    return c


def sheet(c, x0, y0, x1, y1, fold, fill, band=None):
    body = poly([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)])
    c.draw(body, hexc("6a6a6a"))
    c.draw(poly([(x0 + 1, y0 + 1), (x1 - fold - 0.5, y0 + 1), (x1 - 1, y0 + fold + 0.5),
                 (x1 - 1, y1 - 1), (x0 + 1, y1 - 1)]), fill)
    if band:
        c.draw(rect(x0 + 1, y0 + 1, x1 - fold, y0 + 4), band)
    c.draw(poly([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)]), hexc("c8c8c8"))


def viewchecked():
    c = Canvas(32, 32)
    sheet(c, 4, 2, 24, 29, 6, WHITE)
    for k in range(3):
        c.draw(disc(8.5, 11 + 5 * k, 1.5), BLUE)
        c.draw(rect(11, 10 + 5 * k, 20, 12 + 5 * k), GREY)
    c.draw(union(seg(15, 23, 20, 28, 4), seg(20, 28, 29, 16, 4)), GREEN)
    return c


def page_icon(kind):
    c = Canvas(32, 32)
    gloss = glossy_blue(5, 27)
    if kind == "next":
        c.draw(poly([(8, 5), (26, 16), (8, 27)]), gloss)
    elif kind == "previous":
        c.draw(poly([(24, 5), (6, 16), (24, 27)]), gloss)
    elif kind == "home":
        c.draw(rrect(4, 5, 9, 27, 1.5), gloss)
        c.draw(poly([(27, 5), (11, 16), (27, 27)]), gloss)
    else:
        c.draw(poly([(5, 5), (21, 16), (5, 27)]), gloss)
        c.draw(rrect(23, 5, 28, 27, 1.5), gloss)
    c.draw(rect(4, 5, 28, 9), hexc("ffffff", 70))
    return c


def upload():
    c = Canvas(32, 32)
    sheet(c, 4, 2, 25, 29, 6, hexc("dcdcdc"), band=BLUE)
    c.draw(union(poly([(23, 14), (30, 21), (26, 21), (26, 29), (20, 29), (20, 21), (16, 21)])),
           BLUE)
    return c


def zoom(sign):
    c = Canvas(32, 32)
    c.draw(seg(19, 19, 28, 28, 5), hexc("303030"))
    c.draw(disc(13, 13, 10.5), hexc("8a8a8a"))
    c.draw(disc(13, 13, 8.5), hexc("e4f0ff"))
    c.draw(rect(8, 12, 18, 14.5), BLUE)
    if sign == "+":
        c.draw(rect(11.75, 8, 14.25, 18), BLUE)
    return c


def updatechanges():
    c = Canvas(32, 32)
    c.draw(rrect(7, 27, 25, 30, 1.5), hexc("000000", 45))
    pale = hexc("8ec8f4")
    c.draw(ring(16, 15, 7, 10.5, 190, 340), pale)
    c.draw(poly([(22, 5), (28.5, 12), (20, 13)]), pale)
    c.draw(ring(16, 15, 7, 10.5, 10, 160), pale)
    c.draw(poly([(10, 25), (3.5, 18), (12, 17)]), pale)
    return c


def updateall():
    c = Canvas(32, 32)
    clockwise_arrow(c, 16, 17, 8, 13, BLUE)
    c.draw(ring(16, 17, 2.5, 4.5, 300, 240), BLUE)
    return c


def reverseaxis():
    c = Canvas(32, 32, hexc("3a6ad0"))
    cyan = hexc("40f0ff")
    up = [(4, 10), (12, 4), (12, 8), (27, 8), (27, 12), (12, 12), (12, 16)]
    low = [(28, 22), (20, 16), (20, 20), (5, 20), (5, 24), (20, 24), (20, 28)]
    for pts in (up, low):
        c.draw(poly(pts), cyan)
        cx = sum(p[0] for p in pts) / len(pts)
        cy = sum(p[1] for p in pts) / len(pts)
        c.draw(poly([(cx + (x - cx) * 0.8, cy + (y - cy) * 0.7) for x, y in pts]), WHITE)
    return c


def bubble(body, cross=None):
    c = Canvas(32, 32)
    c.draw(union(disc(17, 14, 12), poly([(6, 19), (12, 24), (3, 30)])), body)
    c.draw(disc(17, 10, 8), hexc("ffffff", 60))
    if cross:
        c.draw(union(seg(11, 8, 23, 20, 3.5), seg(23, 8, 11, 20, 3.5)), cross)
    return c


def grid(filled):
    """The tally grid: column cells on top, four rows of a label cell with a dash and three cells;
    filled holds (row, column) pairs, rows and columns from 1."""
    c = Canvas(32, 32, hexc("d4f4fa"))
    line = hexc("3a6ad0")
    xs = [2, 14, 20, 26, 30]  # label cell, then three columns
    ys = [2, 8, 13, 18, 23, 28]
    for k in range(1, 4):
        c.draw(rect(xs[k], ys[0], xs[k + 1], ys[1]), WHITE)
    for r in range(4):
        c.draw(rect(xs[0], ys[r + 1], xs[1], ys[r + 2]), WHITE)
        c.draw(rect(xs[0] + 3, ys[r + 1] + 2, xs[1] - 3, ys[r + 1] + 3), GREY)
        for k in range(1, 4):
            fill = NAVY if (r + 1, k) in filled else WHITE
            c.draw(rect(xs[k], ys[r + 1], xs[k + 1], ys[r + 2]), fill)
    for x in xs:
        c.draw(rect(x - 0.5, ys[1] if x == xs[0] else ys[0], x + 0.5, ys[-1] + 0.5), line)
    for y in ys:
        c.draw(rect(xs[1] if y == ys[0] else xs[0], y - 0.5, xs[-1] + 0.5, y + 0.5), line)
    return c


def savetallymap():
    c = Canvas(32, 32)
    c.draw(poly([(3, 3), (26, 3), (29, 6), (29, 29), (3, 29)]), BLUE)
    c.draw(rect(7, 3, 25, 14), WHITE)
    for y in (6, 9, 12):
        c.draw(rect(9, y, 23, y + 1), GREY)
    c.draw(rect(9, 19, 23, 29), hexc("d8d8d8"))
    c.draw(rect(9, 19, 15, 29), WHITE)
    c.draw(rect(18, 21, 21, 27), hexc("303030"))
    return c


def folder(c):
    light = hexc("8cc8f0")
    c.draw(poly([(2, 8), (11, 8), (13, 11), (27, 11), (27, 27), (2, 27)]), hexc("4a90c8"))
    c.draw(poly([(6, 15), (31, 15), (27, 27), (2, 27)]), light)


def loadtallymap():
    c = Canvas(32, 32)
    folder(c)
    return c


def newtallymap():
    c = Canvas(32, 32)
    folder(c)
    c.draw(disc(24, 8, 7), GREEN)
    c.draw(union(rect(20, 7, 28, 9), rect(23, 4, 25, 12)), WHITE)
    return c


def showresourcetree():
    c = Canvas(32, 32)
    c.draw(rect(1, 3, 31, 29), BLUE)
    c.draw(rect(2, 8, 30, 28), hexc("f4f4f4"))
    c.draw(rect(12, 8, 13, 28), BLUE)
    c.draw(rect(13, 8, 30, 28), hexc("dcdcdc"))
    for x, y in ((3, 10), (5, 13), (7, 16), (3, 19), (5, 22), (7, 25)):
        c.draw(rect(x, y, x + 2, y + 2), BLUE)
        c.draw(rect(x + 3, y + 0.5, min(12, x + 6), y + 1.5), GREY)
    return c


def reloadtallymap():
    c = Canvas(32, 32)
    c.draw(ring(16, 20, 8, 12, 180, 345), BLUE)
    c.draw(poly([(22, 20), (31, 20), (28, 29)]), BLUE)
    return c


def tick(rim, face, mark, shadow=None):
    c = Canvas(16, 16)
    if shadow:
        c.draw(disc(8, 9, 7.5), shadow)
    c.draw(disc(8, 8, 7.5), rim)
    c.draw(disc(8, 8, 6), face)
    c.draw(union(seg(4.5, 8, 7, 10.5, 2), seg(7, 10.5, 11.5, 5, 2)), mark)
    return c


def treebox():
    """The tree's sprite, drawn pixel by pixel: a minus box at (0,0)-(8,8), a plus box 16 lower."""
    c = Canvas(16, 32, WHITE)
    frame, corner = hexc("7a8ca8"), hexc("c4cedc")
    for top, plus in ((0, False), (16, True)):
        for j in range(9):
            for i in range(9):
                edge_x, edge_y = i in (0, 8), j in (0, 8)
                if edge_x and edge_y:
                    colour = corner
                elif edge_x or edge_y:
                    colour = frame
                else:
                    t = (j - 1) / 6
                    colour = tuple(round(a + (b - a) * t)
                                   for a, b in zip(WHITE, hexc("e8dcc0")))
                c.put(i, top + j, colour)
        for i in range(2, 7):
            c.put(i, top + 4, hexc("000000"))
        if plus:
            for j in range(2, 7):
                c.put(4, top + j, hexc("000000"))
    return c


# name: (drawing, with alpha)
ICONS = {
    "logo": (logo, False),
    "connected": (connected, False),
    "backupmode": (backupmode, True),
    "search": (search, True),
    "reload": (reload, True),
    "viewchecked": (viewchecked, True),
    "pagenext": (lambda: page_icon("next"), True),
    "pageprevious": (lambda: page_icon("previous"), True),
    "pagehome": (lambda: page_icon("home"), True),
    "pageend": (lambda: page_icon("end"), True),
    "upload": (upload, True),
    "zoomin": (lambda: zoom("+"), True),
    "zoomout": (lambda: zoom("-"), True),
    "updatechanges": (updatechanges, True),
    "updateall": (updateall, True),
    "reverseaxis": (reverseaxis, True),
    "live": (lambda: bubble(vgrad(hexc("8af08a"), hexc("1a8a1a"), 2, 30)), True),
    "nonlive": (lambda: bubble(vgrad(hexc("9aa6b4"), hexc("4a5664"), 2, 30), hexc("3a3a3a")),
                True),
    "diagonal": (lambda: grid({(2, 1), (3, 2), (4, 3)}), False),
    "crossclear": (lambda: grid(set()), False),
    "savetallymap": (savetallymap, True),
    "loadtallymap": (loadtallymap, True),
    "newtallymap": (newtallymap, True),
    "tallymap": (lambda: grid({(1, 3), (2, 1), (3, 2), (4, 1)}), False),
    "showresourcetree": (showresourcetree, True),
    "reloadtallymap": (reloadtallymap, True),
    "tick": (lambda: tick(hexc("2a62c9"), hexc("e4e4e8"), DARKBLUE), True),
    "tickfaded": (lambda: tick(hexc("a8b8cc"), hexc("c8d4e2"), WHITE, hexc("909090", 90)), True),
    "treebox": (treebox, False),
}
# The toolbar's opaque squares are still written with an alpha channel: every toolbar icon is RGBA.
RGBA_ANYWAY = {"diagonal", "crossclear", "tallymap"}

# How the main stylesheet carries each icon: the declaration's text before and after the base64,
# the longest line, and the indent of the continuation lines.
BLANKS12 = " " * 12
TABS3 = "\t" * 3
BG = BLANKS12 + "background: transparent url('data:image/png;base64,"
BGI = BLANKS12 + "background-image: url('data:image/png;base64,"
STATUS_BAR = [("logo", BG, "') no-repeat left center;"),
              ("connected", BG, "') no-repeat right center;"),
              ("backupmode", BG, "') no-repeat right center;")] + [
    (name, BGI, "');") for name in ("search", "reload", "viewchecked", "pagenext",
                                    "pageprevious", "pagehome", "pageend")]
TOOLBAR = [(name, BGI, "');") for name in (
    "upload", "zoomin", "zoomout", "updatechanges", "updateall", "reverseaxis", "live",
    "nonlive", "diagonal", "crossclear", "savetallymap", "loadtallymap", "newtallymap",
    "tallymap", "showresourcetree", "reloadtallymap")]
USES = ([(n, p, s, 250, BLANKS12) for n, p, s in STATUS_BAR]
        + [(n, p, s, 254, BLANKS12) for n, p, s in TOOLBAR]
        + [("tick", BGI, "');", 248, BLANKS12), ("tickfaded", BGI, "');", 248, BLANKS12),
           ("treebox", BGI, "');", 248, TABS3)])


def spread(prefix, text, suffix, longest, indent):
    """The declaration's lines: every line but the last exactly `longest` characters with its
    ending backslash, the last closing the value; each ends in a newline."""
    lines = []
    head = prefix
    while True:
        if len(head) + len(text) + len(suffix) <= longest:
            lines.append(head + text + suffix)
            break
        take = longest - len(head) - 1
        if take >= len(text):  # the rest fits but its closing does not: keep a piece for it
            take = len(text) - 1
        lines.append(head + text[:take] + "\\")
        text = text[take:]
        head = indent
    return "".join(line + "\n" for line in lines)


def c_literal(text):
    out = []
    for line in text.splitlines(keepends=True):
        esc = line.replace("\\", "\\\\").replace("\"", "\\\"").replace("\t", "\\t")
        out.append("    \"" + esc.replace("\n", "\\n") + "\"")
    return "\n".join(out)


HEADER = """// The inline images of the web pages' stylesheets. Generated by tools/make_icons.py from its
// drawings (the same images as assets/icons/*.png): change the script and run it, never this file.
#pragma once

// The maker's logo (26 x 27, opaque) as one base64 text, for a data URI on one line.
extern const char icon_logo_base64[];

// The main stylesheet's declaration of each icon: whole lines from the declaration's indent to
// its line end, the base64 text spread over continuation lines (a backslash before the line end).
"""

SOURCE_HEAD = """// Generated by tools/make_icons.py: change the script and run it, never this file.
// clang-format off
#include "web/pages/icons.h"

"""


def generate(root, sheet_path=None):
    icons_dir = os.path.join(root, "assets", "icons")
    os.makedirs(icons_dir, exist_ok=True)
    os.makedirs(os.path.join(root, "src", "web", "pages"), exist_ok=True)
    encoded = {}
    canvases = {}
    for name, (draw, alpha) in ICONS.items():
        canvas = draw()
        alpha = alpha or name in RGBA_ANYWAY
        data = png_bytes(canvas.w, canvas.h, list(canvas.rows(alpha)), alpha)
        with open(os.path.join(icons_dir, name + ".png"), "wb") as f:
            f.write(data)
        encoded[name] = base64.b64encode(data).decode("ascii")
        canvases[name] = canvas

    header = HEADER
    source = SOURCE_HEAD + "const char icon_logo_base64[] =\n" + c_literal(
        encoded["logo"]) + ";\n"
    for name, prefix, suffix, longest, indent in USES:
        header += "extern const char icon_css_%s[];\n" % name
        text = spread(prefix, encoded[name], suffix, longest, indent)
        source += "\nconst char icon_css_%s[] =\n%s;\n" % (name, c_literal(text))
    with open(os.path.join(root, "src", "web", "pages", "icons.h"), "w") as f:
        f.write(header)
    with open(os.path.join(root, "src", "web", "pages", "icons.cpp"), "w") as f:
        f.write(source)
    if sheet_path:
        write_contact_sheet(sheet_path, canvases)


def write_contact_sheet(path, canvases):
    """Every icon at four times its size, on a checked ground that shows its transparency."""
    scale, cell, cols = 4, 40 * 4, 6
    rows = (len(canvases) + cols - 1) // cols
    sheet = Canvas(cols * cell, rows * cell, hexc("ffffff"))
    for k in range(sheet.w):
        for j in range(sheet.h):
            if ((k // 8) + (j // 8)) % 2:
                sheet.put(k, j, hexc("d0d0d0"))
    for n, canvas in enumerate(canvases.values()):
        ox, oy = (n % cols) * cell + 16, (n // cols) * cell + 16
        for j in range(canvas.h * scale):
            for i in range(canvas.w * scale):
                p = canvas.px[j // scale][i // scale]
                q = sheet.px[oy + j][ox + i]
                a = p[3] / 255.0
                for c in range(3):
                    q[c] = p[c] * a + q[c] * (1 - a)
    with open(path, "wb") as f:
        f.write(png_bytes(sheet.w, sheet.h, list(sheet.rows(False)), False))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--contact-sheet")
    args = parser.parse_args()
    generate(args.root, args.contact_sheet)


if __name__ == "__main__":
    main()
