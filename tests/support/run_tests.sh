#!/usr/bin/env bash
# Runs every test of a build folder through ctest, TEST_JOBS at a time (test_jobs.sh when unset),
# and ends with the skipped tests counted by reason and each failed test's name and cause
# (failures.py), so that the last lines of the output say what went wrong and what did not run.
# Arguments after the folder go to ctest.
set -uo pipefail
build=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
jobs=${TEST_JOBS:-$("$here/test_jobs.sh")}
log="$build/Testing/ctest-output.txt"
junit="$(cd "$build" && pwd)/Testing/ctest-results.xml"
mkdir -p "$build/Testing"
start=$(date +%s)
# The browser tests take a slot each of a "browser" resource (support/browser_tests.cmake): half
# as many as the cores, at least two and at most eight, run at once.
cores=$(nproc 2>/dev/null || echo 2)
browsers=$((cores / 2))
[ "$browsers" -lt 2 ] && browsers=2
[ "$browsers" -gt 8 ] && browsers=8
# The device matrices (support/browser_tests.cmake): one a core, at least two and at most sixteen.
matrices=$cores
[ "$matrices" -lt 2 ] && matrices=2
[ "$matrices" -gt 16 ] && matrices=16
resources="$(cd "$build" && pwd)/Testing/resources.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"browser": [{"id": "0", "slots": %d}], "matrix": [{"id": "0", "slots": %d}]}]}\n' \
    "$browsers" "$matrices" > "$resources"
export ZEB_BROWSER_SLOTS=$browsers
echo "tests: ctest -j $jobs on $cores core(s), $browsers browser test(s) and $matrices device matrices at once"
(cd "$build" && ctest --output-on-failure --output-junit "$junit" -j "$jobs" \
    --resource-spec-file "$resources" "$@") 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
echo "tests: took $(($(date +%s) - start)) s"
python3 "$here/failures.py" "$log" "$junit"
exit "$status"
