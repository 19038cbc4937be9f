#!/bin/sh
# Receive bridge of a virtual serial port: a pseudo-terminal linked at DEVICE that receives the
# payloads of UDP datagrams from ADDRESS sent to PORT. The second path is not used.
# Usage: zebsocatudprecv.sh DEVICE DEVICE1 ADDRESS PORT
[ $# -eq 4 ] || { echo "usage: zebsocatudprecv.sh DEVICE DEVICE1 ADDRESS PORT" >&2; exit 2; }
exec socat "PTY,link=$1,rawer,echo=0" "UDP-RECV:$4,reuseaddr,range=$3/32"
