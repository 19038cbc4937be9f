#!/bin/sh
# Bridge of a virtual serial port: a pseudo-terminal linked at DEVICE whose bytes are exchanged
# with a TCP connection to ADDRESS:PORT. The second path is accepted for the caller's sake and
# not used. exec keeps this process id, so the pid the unit records is the bridge's own.
# Usage: zebsocat.sh DEVICE DEVICE1 ADDRESS PORT
[ $# -eq 4 ] || { echo "usage: zebsocat.sh DEVICE DEVICE1 ADDRESS PORT" >&2; exit 2; }
exec socat "PTY,link=$1,rawer,echo=0" "TCP:$3:$4,forever,interval=1"
