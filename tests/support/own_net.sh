#!/bin/sh
# Runs one test in a network namespace of its own with only loopback up: the unit's fixed ports
# (external interface, websocket, TSL listeners) are then free in every test, so these tests
# run side by side instead of one at a time, and nothing they send can leave the machine. Its
# pseudo-terminals are its own too (own_pts.sh).
exec unshare -n sh -c 'ip link set lo up && exec "$@"' own_net "$(dirname "$0")/own_pts.sh" "$@"
