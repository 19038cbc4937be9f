#!/bin/sh
# Ends the virtual-port bridges that an earlier run of the unit recorded in RUNDIR (one
# "zebvcomm*.pid" file per bridge) and removes the records. Only a recorded process that is
# still a socat is signalled, so a reused process id or anyone else's socat is left alone.
# Usage: zebserial-netkill.sh RUNDIR
[ $# -eq 1 ] || { echo "usage: zebserial-netkill.sh RUNDIR" >&2; exit 2; }
for record in "$1"/zebvcomm*.pid; do
    [ -f "$record" ] || continue
    pid=$(head -n 1 "$record" | tr -cd '0-9')
    if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q socat; then
        kill "$pid" 2>/dev/null
    fi
    rm -f "$record"
done
exit 0
