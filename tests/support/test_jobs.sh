#!/bin/sh
# How many tests ctest runs at once. Nearly every test spends its time waiting (on a peer, on a
# loopback reply, on the unit's own timers): the suite's processor time is under a tenth of its
# tests' summed run time. So eight run per core, at least sixteen, and a machine of two cores
# still runs the tests that wait side by side. Each may start a unit under the sanitizers with
# its peers (about 150-250 MB), so the memory available bounds the count at one per 400 MB.
cores=$(nproc 2>/dev/null || echo 2)
available_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null)
jobs=$((cores * 8))
[ "$jobs" -lt 16 ] && jobs=16
if [ -n "$available_kb" ]; then
    by_memory=$((available_kb / 409600))
    [ "$jobs" -gt "$by_memory" ] && jobs=$by_memory
fi
[ "$jobs" -gt 64 ] && jobs=64
[ "$jobs" -lt 2 ] && jobs=2
echo "$jobs"
