#!/bin/sh
# Runs every libFuzzer program of a fuzz build tree for a number of seconds each, one after the
# other, and prints one line per target: executions, executions per second, coverage points
# found beyond the seeds, crashes. Usage: run_fuzz.sh BUILD_DIR SECONDS [TARGET...]
# The working corpus of a target (build_dir/fuzz-corpus/<target>) starts from its seeds in
# tests/fuzz/corpus/<target> and grows from run to run; crashing inputs land in
# build_dir/fuzz-artifacts/<target>/ and are what to keep under tests/fuzz/regressions/.
set -u
build=$1
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
programs=$build/tests/fuzz
if [ $# -eq 0 ]; then
    set -- $(cd "$programs" && ls fuzz_* | sed 's/^fuzz_//')
fi
status=0
summary=""
for target in "$@"; do
    work=$build/fuzz-corpus/$target
    artifacts=$build/fuzz-artifacts/$target
    log=$build/fuzz-logs/$target.log
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    before=$(ls "$artifacts" | wc -l)
    start=$(date +%s)
    # -timeout: an input that takes over a second is a hang; the limit of memory guards the
    # machine the fuzzing shares.
    timeout $((seconds + 120)) "$programs/fuzz_$target" -max_total_time="$seconds" -timeout=1 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$work" "$here/corpus/$target" > "$log" 2>&1
    end=$(date +%s)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    first=$(sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' "$log" | head -1)
    last=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | sed 's/cov: //')
    after=$(ls "$artifacts" | wc -l)
    crashes=$((after - before))
    elapsed=$((end - start))
    [ "$elapsed" -gt 0 ] || elapsed=1
    line=$(printf '%-12s executions %10s  per second %7s  new coverage %5s  crashes %s' \
        "$target" "${runs:-0}" "$(( ${runs:-0} / elapsed ))" "$(( ${last:-0} - ${first:-0} ))" \
        "$crashes")
    echo "$line"
    summary="$summary$line
"
    if [ "$crashes" -gt 0 ]; then
        status=1
        grep -E 'ERROR|fatal stop|SUMMARY' "$log" | head -5
    fi
done
echo
echo "fuzz summary ($seconds s a target; logs in $build/fuzz-logs/):"
printf '%s' "$summary"
exit $status
