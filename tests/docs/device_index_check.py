#!/usr/bin/env python3
"""Checks the device index (docs/devices.md) against the tree.

It fails when a path the index names is missing, when a row's number and name disagree with the
device-model table, when a benchmark the index names is in no benchmark file, or when a file of
a family folder of src/readers/ or src/writers/ is named by no entry. Each fault is one line on
standard error; the exit status is the number of faults (at most 100).

    device_index_check.py [--root DIR]    (the checkout's top, by default this file's ../..)
"""

import argparse
import os
import re
import sys

INDEX = "docs/devices.md"
TIERS = ("src/readers", "src/writers")
ROW_HEADERS = ("src/comm/devmodel.h", "src/memory/devmodel_hooks.h")
ROW_TABLE = "src/comm/devrows.cpp"

PATH_RE = re.compile(r"`((?:src|tests|bench|docs|www|scripts|tools)/[^`\s]+)`")
ROW_RE = re.compile(r"(\d+) `([^`]+)`")
BENCH_RE = re.compile(r"`(BM_\w+)`")


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        return f.read()


def driver_files(root):
    """Every file below a family folder of a tier (the tier's own top holds shared code)."""
    out = []
    for tier in TIERS:
        top = os.path.join(root, tier)
        for family in sorted(os.listdir(top)):
            fdir = os.path.join(top, family)
            if not os.path.isdir(fdir):
                continue
            for dirpath, _, names in os.walk(fdir):
                for name in names:
                    out.append(os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(out)


def row_names(root):
    """The device-model rows as number -> name, from the row constants and the row table."""
    numbers = {}
    for rel in ROW_HEADERS:
        if os.path.exists(os.path.join(root, rel)):
            for m in re.finditer(r"constexpr WORD (RM_\w+) = (\d+);", read(root, rel)):
                numbers[m.group(1)] = int(m.group(2))
    names = {}
    for m in re.finditer(r"\{(RM_\w+), \"([^\"]*)\",", read(root, ROW_TABLE)):
        if m.group(1) in numbers:
            names[numbers[m.group(1)]] = m.group(2)
    return names


def bench_names(root):
    names = set()
    bdir = os.path.join(root, "bench")
    for name in sorted(os.listdir(bdir)):
        if name.endswith(".cpp"):
            names.update(re.findall(r"\bBENCHMARK\((BM_\w+)\)", read(root, os.path.join("bench", name))))
    return names


def check(root):
    faults = []
    if not os.path.exists(os.path.join(root, INDEX)):
        return [f"{INDEX}: missing: no device index"]
    text = read(root, INDEX)
    named = set()
    for lineno, line in enumerate(text.splitlines(), 1):
        for path in PATH_RE.findall(line):
            named.add(path)
            if not os.path.exists(os.path.join(root, path)):
                faults.append(f"{INDEX}:{lineno}: {path}: no such file")
    rows = row_names(root)
    benches = bench_names(root)
    for lineno, line in enumerate(text.splitlines(), 1):
        if line.startswith("- rows:"):
            for number, name in ROW_RE.findall(line):
                have = rows.get(int(number))
                if have != name:
                    faults.append(f"{INDEX}:{lineno}: row {number} is {have!r} in {ROW_TABLE}, "
                                  f"not {name!r}")
        if line.startswith("- benchmark:"):
            for name in BENCH_RE.findall(line):
                if name not in benches:
                    faults.append(f"{INDEX}:{lineno}: {name}: in no BENCHMARK() of bench/")
    for path in driver_files(root):
        if path not in named:
            faults.append(f"{path}: in no entry of {INDEX}")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(here)))
    args = parser.parse_args()
    faults = check(args.root)
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f"{INDEX}: every path found, every driver file in an entry")
    return min(len(faults), 100)


if __name__ == "__main__":
    sys.exit(main())
