#!/bin/sh
# Runs one test with pseudo-terminals numbered apart from the rest of the machine: a devpts
# instance of its own, in a mount namespace of its own. A serial test links a device path under
# its ZEB_ROOT to a terminal, and the unit opens that path again after a hang-up; with one
# numbering for the whole machine a freed number soon names another test's terminal, and the
# unit would then speak on that test's line. Where the machine refuses the namespace or the
# mount, the test runs with the machine's terminals.
if unshare -m true 2>/dev/null; then
    exec unshare -m sh -c '
        if mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts 2>/dev/null; then
            mount --bind /dev/pts/ptmx /dev/ptmx 2>/dev/null
        fi
        exec "$@"' own_pts "$@"
fi
exec "$@"
