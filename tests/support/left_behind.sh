#!/bin/sh
# Run after the tests that start the unit: fails, naming each, when a process is still running
# whose ZEB_ROOT is a test root that is gone (its test ended without ending it). Roots of tests
# still running elsewhere exist, so they are not counted.
left=0
for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] && continue
    root=$({ tr '\0' '\n' < "$environ"; } 2>/dev/null | sed -n 's/^ZEB_ROOT=//p' | head -n 1)
    case "$root" in
    /tmp/zeb-e2e-*) ;;
    *) continue ;;
    esac
    [ -d "$root" ] && continue
    echo "left behind: pid $pid ($({ tr '\0' ' ' < /proc/"$pid"/cmdline; } 2>/dev/null)) of $root"
    left=1
done
exit $left
