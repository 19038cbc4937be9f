#!/usr/bin/env python3
"""The failed tests of a ctest run, each with its cause, read from what ctest printed
(--output-on-failure): one block a test, so that the last lines of a long run say which test
failed and why without a search through thousands of lines.

    failures.py CTEST_OUTPUT_FILE
"""

import re
import sys

RESULT = re.compile(r"^\s*(?:\d+/\d+ )?Test +#\d+: (\S+).*?\*\*\*(\w[\w ]*?)\s+[\d.]+ sec")
NEXT = re.compile(r"^\s*((?:\d+/\d+ )?Test +#\d+: |Start +\d+: |\d+% tests passed)")
# Lines that say why a test failed: GoogleTest's assertions, the unit's fatal and software
# reports, sanitizer reports, a wait that ran out, the end of a browser script that failed.
CAUSE = re.compile(
    r"Failure$|^\s*(Expected|Actual|Value of|Which is)|"
    r"FATAL|SOFTWARE:|ERROR: \w+Sanitizer|runtime error|SUMMARY:|Timeout|timed out|"
    r"OutOfTime: |BrowserError: |"
    r"\[  FAILED  \]|Subprocess|terminate called|what\(\)"
)
MAX_LINES = 14


def failures(lines):
    found, current = [], None
    for line in lines:
        line = line.rstrip("\n")
        m = RESULT.match(line)
        if m and m.group(2).strip() == "Skipped":
            current = None  # a skipped test says why in ctest's own list; it failed nothing
            continue
        if m:
            current = {"name": m.group(1), "result": m.group(2).strip(), "cause": []}
            found.append(current)
            continue
        if current is None:
            continue
        if NEXT.match(line):
            current = None
            continue
        if CAUSE.search(line) and len(current["cause"]) < MAX_LINES:
            if "[  FAILED  ]" in line and any("[  FAILED  ]" in c for c in current["cause"]):
                continue
            current["cause"].append(line.strip()[:300])
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], errors="replace") as f:
        found = failures(f)
    if not found:
        return 0
    print("\n==== %d failed test(s), each with its cause ====" % len(found))
    for t in found:
        print("\n%s: %s" % (t["name"], t["result"]))
        for c in t["cause"] or ["(no assertion or report in its output; see above)"]:
            print("    " + c)
    return 0


if __name__ == "__main__":
    sys.exit(main())
