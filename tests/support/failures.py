#!/usr/bin/env python3
"""The skipped tests of a ctest run counted by their reason, then the failed tests, each with
its cause, read from what ctest printed (--output-on-failure): one block a test, so that the last
lines of a long run say which test failed and why, and how many did not run and why, without a
search through thousands of lines. A machine that refuses network namespaces skips every test
that needs one and still ends green: the count says so.

    failures.py CTEST_OUTPUT_FILE [CTEST_JUNIT_FILE]
"""

import collections
import re
import sys
import xml.etree.ElementTree as ElementTree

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
# GoogleTest's own line starts, found anywhere in a line: the unit's debug output starts its
# lines with "\n" and may leave one without its end, so what GoogleTest writes next runs on
# behind it ("...closing thread handle../../tests/x.cpp:12: Failure"). The cause is kept from
# there on; what runs on behind "Failure" is the next writer's.
# A path that starts with "./", "../" or "/" is told from what runs into it; a bare one is not.
FAILURE_AT = (
    re.compile(r"(?:\.{1,2}/|/)[^\s:]*:\d+: Failure"),
    re.compile(r"unknown file: Failure|[^\s:]+:\d+: Failure"),
)
FAILED_AT = re.compile(r"\[  FAILED  \]")
MAX_LINES = 20
# The lines an assertion prints after its "Failure" line: its values, then the message the test
# gave it, which names the case (a matrix's row, say).
AFTER_FAILURE = 5


def failures(lines):
    found, current, follow = [], None, 0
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
        failure = FAILURE_AT[0].search(line) or FAILURE_AT[1].search(line)
        if failure:
            line = failure.group(0)
        elif FAILED_AT.search(line):
            line = line[FAILED_AT.search(line).start():]
        # A line the unit's output broke off empty takes nothing from the assertion's lines.
        if not line.strip():
            continue
        kept = CAUSE.search(line) or follow > 0
        follow = AFTER_FAILURE if failure else follow - 1
        if kept and len(current["cause"]) < MAX_LINES:
            if "[  FAILED  ]" in line and any("[  FAILED  ]" in c for c in current["cause"]):
                continue
            current["cause"].append(line.strip()[:300])
    return found


def skip_reasons(junit):
    """The reason of each skipped test (the line GoogleTest prints after "Skipped"), counted."""
    reasons = collections.Counter()
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        if case.get("status") != "notrun":
            continue
        out = (case.findtext("system-out") or "").splitlines()
        reason = "(no reason printed)"
        for i, line in enumerate(out):
            if line.endswith(": Skipped") and i + 1 < len(out) and out[i + 1].strip():
                reason = out[i + 1].strip()[:200]
                break
        reasons[reason] += 1
    return reasons


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if len(sys.argv) == 3:
        try:
            reasons = skip_reasons(sys.argv[2])
        except (OSError, ElementTree.ParseError) as e:
            print("\n(skipped tests not counted: %s)" % e)
            reasons = {}
        if reasons:
            print("\n==== %d skipped test(s), by reason ====" % sum(reasons.values()))
            for reason, n in sorted(reasons.items(), key=lambda r: -r[1]):
                print("%5d  %s" % (n, reason))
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
