// Bridges of the virtual serial ports: the outside processes that make a virtual port's
// terminal device and carry its bytes to TCP or UDP. Each is run from its script, found on
// PATH, with an argument array; its process id is recorded in the program folder so that the
// next start of the unit ends exactly the bridges this program started.
#pragma once

#include <sys/types.h>

#include "port/wintypes.h"

constexpr const char *VCOMM_SCRIPT_TCP = "zebsocat.sh";
constexpr const char *VCOMM_SCRIPT_UDP = "zebsocatudprecv.sh";
constexpr const char *VCOMM_SCRIPT_KILL = "zebserial-netkill.sh";

// Runs the kill script on the recorded bridges of an earlier run and waits for it; TRUE at once
// when none is recorded; FALSE (with "Can not kill socat or no socat to kill ") when it cannot
// be started.
BOOL comasync_bridge_kill_recorded();
// Starts the bridge of lport toward ipaddress:ipport with the given script, records its pid
// and waits up to 2 s for device to appear. FALSE when it cannot be started or the device does
// not appear (the started process is then ended).
BOOL comasync_bridge_start(WORD lport, const char *script, const char *device, DWORD ipaddress,
                           DWORD ipport);
// Ends lport's bridge if this program started one, reaps it and removes its record; a bridge
// stopped so is not started again by the port's retries.
void comasync_bridge_stop(WORD lport);
// A bridge of lport that has ended (its far end closed the connection: a switcher restarting,
// a cable pulled) is started again toward the same address, with one warning naming the port
// until it runs again. TRUE when a bridge runs afterwards; FALSE, with nothing done, for a port
// whose bridge this program never started or has stopped.
BOOL comasync_bridge_restart(WORD lport);
// Whether this program runs a bridge for lport, and toward which address, port and script.
BOOL comasync_bridge_running(WORD lport, DWORD *ipaddress, DWORD *ipport, const char **script);
// A virtual port being uninstalled: its bridge is ended and forgotten and its device closed, so
// that no bridge outlives its port and a later install starts a fresh one.
void comasync_virtual_uninstall(WORD lport);
// The file that records lport's bridge into dst: "<program folder>/zebvcomm<lport>.pid".
BOOL comasync_bridge_record_path(WORD lport, char *dst, size_t dstlen);
