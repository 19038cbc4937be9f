#!/usr/bin/env python3
"""Checks the unity groups of tests/unity.cmake for names one test file takes from another.

In a group's unit every file sees the declarations of the files before it. A clash is a
compile error, but a helper of one file (in an anonymous namespace) with the same name as a
function another file means to call from a header hides that function without a word: the
test then runs the other file's helper. For every file of every group this resolves each name
the file uses twice with clang-query: in the group's unit (with the precompiled header) and in
the file compiled alone (without it), and lists every name that resolves differently.

    tests/unity_check.py [build folder] [-j jobs] [--only DIR]
                                        (default build/g++-sanitize, 2 jobs, every group)

The build folder is one configured with ZEB_UNITY (any instrumented one). Needs clang-query
(Debian package clang-tools). Exit status 1 when a name differs.
"""
import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

MATCHERS = [
    # Functions, variables, enumerators: d; classes and templates: d; typedefs: t (a typedef
    # redeclared alike in two headers resolves to the first one seen, which is harmless).
    'match declRefExpr(isExpansionInFileMatching("{f}$"), to(namedDecl().bind("d")))',
    'match typeLoc(isExpansionInFileMatching("{f}$"), loc(qualType(hasDeclaration('
    'namedDecl(unless(typedefNameDecl())).bind("d")))))',
    'match typeLoc(isExpansionInFileMatching("{f}$"), loc(typedefType(hasDeclaration('
    'typedefNameDecl().bind("t")))))',
]


def resolve(source, member, flags, cwd):
    """Maps each use in member (file:line:column) to the declarations it names, per binding."""
    query = "set output diag\n" + "\n".join(
        m.format(f=re.escape(os.path.basename(member)).replace("\\", "")) for m in MATCHERS)
    with tempfile.NamedTemporaryFile("w", suffix=".query", delete=False) as q:
        q.write(query + "\n")
    try:
        run = subprocess.run(["clang-query", "-f", q.name, source, "--"] + flags,
                             capture_output=True, text=True, cwd=cwd)
    finally:
        os.unlink(q.name)
    out = run.stdout + run.stderr
    errors = [l for l in out.splitlines() if re.match(r"^\S+:\d+:\d+: error:", l)]
    uses = {}
    for match in re.split(r"\nMatch #\d+:\n", out):
        use = re.search(r'^(\S+?:\d+:\d+): note: "root" binds here', match, re.M)
        for kind in ("d", "t"):
            decl = re.search(r'^(\S+?:\d+:\d+): note: "%s" binds here' % kind, match, re.M)
            if use and decl and use.group(1).startswith(member + ":"):
                uses.setdefault((use.group(1), kind), set()).add(decl.group(1))
    return uses, errors


def unit_flags(entry, pch):
    """The unit's compile flags for clang: no launcher, output, gcc precompiled header or
    sanitizer; and the precompiled header's own text to include in its place."""
    args = shlex.split(entry["command"])
    # The launcher (cmake -E env ... ccache) and the compiler come before the first define.
    first = next(i for i, a in enumerate(args) if a.startswith(("-D", "-I", "-std")))
    flags, skip = [], False
    for i, a in enumerate(args[first:], first):
        if skip:
            skip = False
        elif a == "-o" or (a == "-include" and args[i + 1].endswith("cmake_pch.hxx")):
            skip = True
        elif a in ("-c", entry["file"]) or a.startswith(("-Winvalid-pch", "-fsanitize")):
            continue
        else:
            flags.append(a)
    return flags, ["-include", pch]


def check(entry, pch):
    unit = entry["file"]
    members = re.findall(r'#include "([^"]+)"', open(unit).read())
    flags, with_pch = unit_flags(entry, pch)
    together, errors = {}, []
    for m in members:
        uses, err = resolve(unit, m, flags + with_pch, entry["directory"])
        together.update(uses)
        errors += err
    found = []
    for m in members:
        alone, err = resolve(m, m, flags, entry["directory"])
        errors += err
        mine = {k: v for k, v in together.items() if k[0].startswith(m + ":")}
        for key in sorted(set(alone) | set(mine)):
            a, b = alone.get(key, set()), mine.get(key, set())
            if a == b or all(d.startswith("/usr/") for d in a | b):
                continue
            if key[1] == "t" and not any(d.split(":")[0].endswith(".cpp") for d in a | b):
                continue
            found.append("%s: alone %s, in the group %s" % (key[0], sorted(a), sorted(b)))
    return unit, members, errors, found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/g++-sanitize")
    parser.add_argument("-j", type=int, default=2)
    parser.add_argument("--only", help="check the groups of one folder of tests/ only")
    opts = parser.parse_args()
    source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    pch = os.path.join(source_dir, "tests", "support", "pch.h")
    entries = [e for e in json.load(open(os.path.join(opts.build, "compile_commands.json")))
               if re.search(r"/Unity/unity_\w+\.cxx$", e["file"])
               and (not opts.only or "/unity_%s_" % opts.only in e["file"])]
    if not entries:
        sys.exit("no unity sources in %s: configure it with ZEB_UNITY=ON and build" % opts.build)
    bad = 0
    with concurrent.futures.ThreadPoolExecutor(opts.j) as pool:
        for unit, members, errors, found in pool.map(lambda e: check(e, pch), entries):
            names = " ".join(os.path.basename(m)[:-4] for m in members)
            print("%s (%s): %s" % (os.path.basename(unit), names,
                                   "ok" if not errors and not found else "DIFFERS"), flush=True)
            for line in errors[:5] + found:
                print("    " + line)
            bad += len(errors) + len(found)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
