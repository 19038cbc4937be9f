// Start-up reports: the fatal report of the previous run found in the debug file, the version
// and the unit's address published as read-back variables, and the restart and changeover
// lines of the restart log.
#pragma once

#include "port/wintypes.h"

// What the address read-back asks of the port and network layers; 0 until bound.
struct readback_hooks_t {
    WORD (*interface_no)(); // this unit's interface number
    DWORD (*local_ip)();    // IPv4 address of the first network device, first octet on top
};
extern readback_hooks_t readback_hooks;

// Scans the debug file for the last line whose text after its tick is "FATAL..." and publishes
// it as "_READVAR_FATAL"; without one, and with the restart log on, appends the restart line.
void debug_retrieve_fatal_error();
// "_READVAR_VERSION": version, compile date and time.
void debug_retrieve_version();
// "_READVAR_ZEBADDRESS": "%02d:%03d.%03d.%03d.%03d", unit number and address.
void debug_retrieve_zeb_address();
// With the restart log on: the plain-restart line, and the changeover's going active/inactive.
void debug_restart_report();
void debug_aco_report(BOOL to_active, int line);
