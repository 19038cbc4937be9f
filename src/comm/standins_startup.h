// Stand-ins for the device-model table, ports and network layer as start-up and the supervisor call
// them, until they are built: each logs its name (once for those polled every few seconds) and
// answers "done".
#pragma once

#include "port/wintypes.h"

// Bit 0 is set on a fatal error of the serial layer.
extern BYTE serial_fatal_error;

BOOL comm_init();
BOOL comm_setup();
void sr_init();
WORD get_device_physical_port(WORD router_index);
BOOL __comm_device_remove(int sdv, WORD router_index, WORD pport, WORD model, const char *cfile,
                          int line);
void comm_change_IP_address_execute(DWORD address);
