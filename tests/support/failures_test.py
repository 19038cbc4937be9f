#!/usr/bin/env python3
"""The failure summary on small pieces of ctest output: a failed test's "Failure" line, the
values and message after it and its "[  FAILED  ]" line reach its cause, also where the unit's
debug output (lines started with "\\n", one left without its end) runs into them; a test that
passed or was skipped has no block."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import failures  # noqa: E402

HEAD = "  1/2 Test    #1: Suite.Case .........................***Failed   33.29 sec"
TAIL = "  2/2 Test    #2: Suite.Other ........................   Passed    0.10 sec"
JUNK = "2067382750 514 _exec_task_terminate closing thread handle"
VALUES = ["Value of: wait_until(...)", "  Actual: false", "Expected: true"]
FAILED = "[  FAILED  ] Suite.Case (33292 ms)"

# (what, the failed test's output lines, the cause the summary must give)
CASES = [
    ("GoogleTest's lines alone",
     ["[ RUN      ] Suite.Case", "../../tests/x.cpp:12: Failure"] + VALUES +
     ["S17 on port 40000: no client adopted", FAILED],
     ["../../tests/x.cpp:12: Failure"] + [v.strip() for v in VALUES] +
     ["S17 on port 40000: no client adopted", FAILED]),
    ("a debug line without its end runs into the Failure line",
     ["", JUNK + "../../tests/x.cpp:12: Failure"] + VALUES + ["the message", FAILED],
     ["../../tests/x.cpp:12: Failure"] + [v.strip() for v in VALUES] + ["the message", FAILED]),
    ("an absolute path runs on behind a debug line",
     ["", JUNK + "/src/tests/x.cpp:12: Failure", "Failed", "the message", FAILED],
     ["/src/tests/x.cpp:12: Failure", "Failed", "the message", FAILED]),
    ("a debug line runs on behind the Failure line",
     ["../../tests/x.cpp:12: Failure" + JUNK, "Failed", "the message", FAILED],
     ["../../tests/x.cpp:12: Failure", "Failed", "the message", FAILED]),
    ("a report of the TCP layer runs into the Failure line of a wait that ran out",
     ["2064122499 267 0.0.0.0:37027: TCP/IP server failed, error 98 during bind()"
      "../../tests/readers/tsl/tslswrs_test.cpp:391: Failure"] + VALUES +
     ["routers short of being read:", "S33 on port 39899: no client adopted", FAILED],
     ["../../tests/readers/tsl/tslswrs_test.cpp:391: Failure"] + [v.strip() for v in VALUES] +
     ["routers short of being read:", "S33 on port 39899: no client adopted", FAILED]),
    ("a debug line without its end runs into the FAILED line",
     ["", JUNK + FAILED],
     [FAILED]),
    ("debug lines, each started with a newline, come between the values",
     ["../../tests/x.cpp:12: Failure", "", JUNK + "Value of: wait_until(...)", "", JUNK,
      "  Actual: false", "Expected: true", "the message", FAILED],
     ["../../tests/x.cpp:12: Failure", JUNK + "Value of: wait_until(...)", JUNK,
      "Actual: false", "Expected: true", "the message", FAILED]),
]


def summary(output):
    found = failures.failures(line + "\n" for line in [HEAD] + output + [TAIL])
    if len(found) != 1:
        return None, found
    return found[0]["cause"], found


def main():
    failed = 0
    for what, output, expect in CASES:
        cause, found = summary(output)
        if cause != expect:
            print(f"FAIL {what}:\n  got      {cause if cause is not None else found}\n"
                  f"  expected {expect}")
            failed += 1
    quiet = failures.failures(line + "\n" for line in [
        TAIL, JUNK + "../../tests/x.cpp:12: Failure",
        "  3/3 Test    #3: Suite.Gone ...................***Skipped   0.00 sec",
        JUNK + FAILED])
    if quiet:
        print(f"FAIL a passed and a skipped test have no block: {quiet}")
        failed += 1
    print(f"{len(CASES) + 1 - failed} of {len(CASES) + 1} cases passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
