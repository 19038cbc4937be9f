#!/usr/bin/env python3
"""Reads a page of escaped values back as a browser's parser would.

Usage: check_escaped_values.py PAGE EXPECTED
PAGE holds one or more runs of <input value=.../>, one per value in order (single or double
quotes), and one script element with one line `v.push("...");` per value; EXPECTED holds the
original values, one hex line each.
Prints "ok N" when every value attribute (html.parser) and every script string (decoded with
JSON's string rules, a subset of the script's) gives back its original, and the script
element holds every line (nothing in a value ended it early); else what differs.
"""
import json
import re
import sys
from html.parser import HTMLParser


class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.values = []
        self.scripts = []
        self.in_script = False

    def handle_starttag(self, tag, attrs):
        if tag == "input":
            self.values.append(dict(attrs).get("value"))
        self.in_script = tag == "script"
        if self.in_script:
            self.scripts.append("")

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        if tag == "script":
            self.in_script = False

    def handle_data(self, data):
        if self.in_script:
            self.scripts[-1] += data


def main():
    page = open(sys.argv[1], encoding="utf-8", newline="").read()
    expected = [bytes.fromhex(line.strip()).decode("utf-8")
                for line in open(sys.argv[2]) if line.strip()]
    reader = Reader()
    reader.feed(page)
    reader.close()
    problems = []
    runs = max(1, len(reader.values) // max(1, len(expected)))
    if reader.values != expected * runs:
        problems.append("attributes %r != %r" % (reader.values, expected))
    if len(reader.scripts) != 1:
        problems.append("%d script elements" % len(reader.scripts))
    else:
        strings = [json.loads('"%s"' % s)
                   for s in re.findall(r'v\.push\("((?:[^"\\\n]|\\.)*)"\);\n', reader.scripts[0])]
        if strings != expected:
            problems.append("script strings %r != %r" % (strings, expected))
        if "</script" in reader.scripts[0].lower():
            problems.append("the script holds an end tag")
    print("\n".join(problems) if problems else "ok %d" % len(expected))


main()
