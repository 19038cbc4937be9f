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
echo "tests: ctest -j $jobs on $(nproc) core(s)"
start=$(date +%s)
(cd "$build" && ctest --output-on-failure --output-junit "$junit" -j "$jobs" "$@") 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
echo "tests: took $(($(date +%s) - start)) s"
python3 "$here/failures.py" "$log" "$junit"
exit "$status"
