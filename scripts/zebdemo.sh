#!/bin/bash
# The demo behind `make run`: a simulated SW-P-08 router whose four monitors cycle through four
# cameras, a simulated production switcher that sends its program tally in TSL 5.0 over UDP, a
# TSL 5.0 display viewer, and ZEB88V1 on a demo root, all on loopback. A root whose router
# records lack the demo's routers DEMO and VISION is configured through the console port
# (10014); one that holds them is started as it is. When 10014 is taken (another unit or another
# demo runs), the demo stops with a message: its configuration would reach that other unit.
# Ctrl-C stops them all.
#
#   zebdemo.sh BUILD_DIR ROOT
#
# ZEB_DEMO_ROUTER_PORT (default 14843), ZEB_DEMO_SWITCHER_PORT (default 18931) and
# ZEB_DEMO_VIEWER_PORT (default 18900) are the loopback ports of the router, the switcher's
# tally (the unit listens there) and the viewer; the configuration stored on the first run
# keeps the ports it was made with.
set -u

build=$(cd "$1" && pwd)
root=$2
router_port=${ZEB_DEMO_ROUTER_PORT:-14843}
viewer_port=${ZEB_DEMO_VIEWER_PORT:-18900}
switcher_port=${ZEB_DEMO_SWITCHER_PORT:-18931}
here=$(cd "$(dirname "$0")" && pwd)
console_port=10014

# Whether a port ($1 tcp or udp, $2 the number) is taken, so that a program could not bind it.
port_taken() {
    python3 - "$1" "$2" <<'EOF'
import socket, sys
tcp = sys.argv[1] == "tcp"
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM if tcp else socket.SOCK_DGRAM)
if tcp:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # as the servers bind
try:
    s.bind(("0.0.0.0", int(sys.argv[2])))
except OSError:
    sys.exit(0)
sys.exit(1)
EOF
}

console_port_taken() {
    echo "zebdemo: TCP port $console_port is taken: another ZEB88V1 (or another demo) runs on" \
        "this machine. Stop it first: this demo's unit cannot take its console port, and its" \
        "configuration would go to the other one." >&2
}

if port_taken tcp $console_port; then
    console_port_taken
    exit 1
fi
if port_taken tcp "$router_port"; then
    echo "zebdemo: TCP port $router_port of the simulated router is taken; stop what holds it" \
        "or choose another with ZEB_DEMO_ROUTER_PORT." >&2
    exit 1
fi
if port_taken udp "$switcher_port"; then
    echo "zebdemo: UDP port $switcher_port of the switcher's tally is taken; stop what holds it" \
        "or choose another with ZEB_DEMO_SWITCHER_PORT." >&2
    exit 1
fi
if port_taken udp "$viewer_port"; then
    echo "zebdemo: UDP port $viewer_port of the display viewer is taken; stop what holds it" \
        "or choose another with ZEB_DEMO_VIEWER_PORT." >&2
    exit 1
fi

# The web console's ports: one that cannot be bound (taken by another server, or port 80 without
# root or the capability to bind it) costs the demo its console, not its tally, so it runs on;
# the unit tries the port again, and the console's address is given once it serves there.
web_ports_ok=1
for port in 80 3000; do
    if port_taken tcp $port; then
        web_ports_ok=0
        echo "zebdemo: TCP port $port cannot be bound here (another server holds it, or port 80" \
            "needs root or the capability to bind it: see the README's web console section);" \
            "the demo runs on, and its web console starts once the port can be bound." >&2
    fi
done

mkdir -p "$root/root/ZEBSYS" "$root/home/ZEBLOG"
root=$(cd "$root" && pwd)
# The browser application the unit's web server serves from its system folder, as it is now.
cp -R "$here/../www/." "$root/root/ZEBSYS/"
args="$root/root/ZEBSYS/ZEBARG.TXT"
grep -qx 'debug_file=append' "$args" 2>/dev/null || echo 'debug_file=append' >>"$args"

pids=()
stop() {
    trap '' INT TERM
    echo
    echo "stopping the demo"
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    exit "${1:-0}"
}
trap stop INT TERM

# Configured when the router records hold the routers DEMO and VISION (the outside reader of
# record files shows each used slot's text; the name follows 26 characters of fixed fields).
# Other records alone, of a root used before for something else, are no configuration of the
# demo; a root of an older demo without VISION gets the whole configuration again.
configured=0
records="$root/home/ZEBROOT/DR.CFG"
if [ -f "$records" ]; then
    dump=$(python3 "$here/../tests/cfg/cfgtool.py" dump "$records" DR 2>/dev/null)
    if grep -q '^slot [0-9]* used .* text=.\{26\}DEMO\\0' <<<"$dump" &&
        grep -q '^slot [0-9]* used .* text=.\{26\}VISION\\0' <<<"$dump"; then
        configured=1
    fi
fi

# A pause of a loop that runs beside the demo, which its stop signal ends at once (with the
# trap below): a sleep left running would outlive the demo.
nap() {
    sleep "$1" &
    nap_pid=$!
    wait "$nap_pid"
}
nap_pid=
nap_stop='kill "$nap_pid" 2>/dev/null; wait "$nap_pid"; exit 0'

"$build/tests/zeb_fake_swp08" "$router_port" --demo=4 >"$root/router.txt" &
pids+=($!)
# The switcher cuts to the next of its four cameras every 3 s: program tally (red right-hand
# lamp) on that camera's display index, off on the others, each labelled with its camera.
coproc switcher_cuts {
    trap "$nap_stop" TERM
    on=1
    while :; do
        for n in 1 2 3 4; do
            control=0000
            [ $n = $on ] && control=0001
            echo "tsl5 $n $control CAM $n"
        done
        on=$((on % 4 + 1))
        nap 3
    done
}
cuts=$switcher_cuts_PID
"$build/tests/zeb_fake_tsl_switcher" udp "127.0.0.1:$switcher_port" <&"${switcher_cuts[0]}" \
    >"$root/switcher.txt" &
pids+=($!)
"$build/tests/zeb_tsl5_viewer" "$viewer_port" &
pids+=($!)
(cd "$root" && PATH="$here:$PATH" ZEB_ROOT="$root" exec "$build/src/ZEB88V1") \
    >"$root/stdout.txt" 2>&1 &
unit=$!
pids+=($unit $cuts)

# The unit retries every second a port it cannot bind: one taken since the check above shows
# in its output.
console_wait() {
    local deadline=$((SECONDS + 120))
    while [ $SECONDS -lt $deadline ] && kill -0 "$unit" 2>/dev/null; do
        ss -Hltnp "sport = :$console_port" 2>/dev/null | grep -q "pid=$unit," && return 0
        grep -qs ":$console_port: TCP/IP server failed" "$root/stdout.txt" && return 1
        sleep 0.5
    done
    return 0 # the unit ended or is slow: the wait below reports it
}
if ! console_wait; then
    console_port_taken
    stop 1
fi

echo "ZEB88V1 started on $root (log: $root/home/ZEBLOG/debug.txt)"
echo "router on 127.0.0.1:$router_port, switcher tally to 127.0.0.1:$switcher_port," \
    "displays to 127.0.0.1:$viewer_port; Ctrl-C stops"


if [ $configured = 0 ]; then
    echo "sending the demo configuration to 127.0.0.1:10014"
    python3 - "$router_port" "$viewer_port" "$switcher_port" <<'EOF' || echo "configuration not sent"
import socket, sys, time

router_port, viewer_port, switcher_port = sys.argv[1], sys.argv[2], sys.argv[3]
ETX = b"\x03"
# Router DEMO of this unit (digit 1, port 0), model 81 at 127.0.0.1, no backup, 4 x 4.
records = [b"DR10" + b"7f000001" + b"00000000" + b"51" + b"004" + b"004"
           + b"DEMO\0:" + router_port.encode() + b"\0"]
for n in range(1, 5):
    records.append(b"RIDEMO\0CAM%d\0%03d[0]\0" % (n, n))
    records.append(b"RODEMO\0MON%d\0%03d[0]\0" % (n, n) + b"10")
for n in range(1, 5):
    # A TSL 5.0 UDP display (extended type 33) of 16 characters at index n on the viewer.
    address = b"127.0.0.1:%s,%d1" % (viewer_port.encode(), n)
    records.append(b"SD10" + address + b"\0/0010STUDIO::MON%d\0" % n + b"33")
    # Red while camera 1 is on the monitor, green otherwise; the text is the camera.
    expression = (b"IF(EQ(XPT(DEMO::MON%d),DEMO::CAM1),AC(1),AC(2))XPT(DEMO::MON%d)" % (n, n))
    records.append(b"SC10" + address + b"\0" + expression + b"\0FFFFFFFF")
# Switcher VISION (model 98, TSL 5.0 over UDP) listening on 127.0.0.1; its output PGM01 holds
# the display indexes whose right-hand lamp is red. Display 5 shows the camera on program, red.
records.append(b"DR10" + b"7f000001" + b"00000000" + b"62" + b"010" + b"010"
               + b"VISION\0:" + switcher_port.encode() + b"\0")
records.append(b"ROVISION\0PGM01\0PGM01\0" + b"20")
address = b"127.0.0.1:%s,51" % viewer_port.encode()
records.append(b"SD10" + address + b"\0/0010STUDIO::PROGRAM\0" + b"33")
records.append(b"SC10" + address + b"\0IF(LEN(XPT(VISION::PGM01)),AC(1),AC(0))XPT(VISION::PGM01)"
               + b"\0FFFFFFFF")

deadline = time.time() + 60
while True:
    try:
        s = socket.create_connection(("127.0.0.1", 10014), timeout=5)
        break
    except OSError:
        if time.time() > deadline:
            sys.exit(1)
        time.sleep(0.5)
s.sendall(b"ZZREG17" + ETX + b"".join(r + ETX for r in records))
time.sleep(1)
s.close()
print("configuration sent: %d records" % len(records))
EOF
else
    echo "using the stored configuration"
fi

# Where the web console is, once the unit serves it: the unit listens on 80 and can take 3000
# (it binds its websocket port at the first page asked for). Said once, whenever that is.
console_address() {
    trap "$nap_stop" TERM
    local deadline=$((SECONDS + 30)) slow_said=0
    while kill -0 "$unit" 2>/dev/null; do
        if ss -Hltnp "sport = :80" 2>/dev/null | grep -q "pid=$unit," &&
            { ss -Hltnp "sport = :3000" 2>/dev/null | grep -q "pid=$unit," ||
                ! port_taken tcp 3000; }; then
            if grep -qs '^w_default_admin_pass=..*' "$args"; then
                echo "web console on http://127.0.0.1/: log in as Admin with the password whose" \
                    "hash ZEBARG.TXT holds (logins cross http:// and ws:// in clear: loopback or" \
                    "a closed network only)"
            else
                echo "web console on http://127.0.0.1/: no Admin password is set, so no login is" \
                    "taken; the README's web console section says how to set one in $args"
            fi
            return
        fi
        if [ $web_ports_ok = 1 ] && [ $slow_said = 0 ] && [ $SECONDS -ge $deadline ]; then
            echo "zebdemo: the unit does not serve its web console yet; see $root/stdout.txt" >&2
            slow_said=1
        fi
        nap 0.5
    done
}
console_address &
pids+=($!)

while :; do
    wait "$unit"
    status=$?
    # A trapped signal ends the wait early: the handler has run by then.
    kill -0 "$unit" 2>/dev/null && continue
    unset 'pids[3]'
    # Ctrl-C reaches the unit too: its orderly ends (0, or by SIGINT or SIGTERM) are the demo's.
    case $status in
    0 | 130 | 143) stop 0 ;;
    esac
    echo "ZEB88V1 ended with status $status; see $root/stdout.txt"
    stop 1
done
