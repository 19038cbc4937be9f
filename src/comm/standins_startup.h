// Stand-ins for the serial driver and the router-record operations as start-up and the
// supervisor call them, until they are built: each logs its name and answers "done".
#pragma once

#include "port/wintypes.h"

// Bit 0 is set on a fatal error of the serial layer.
extern BYTE serial_fatal_error;

void sr_init();
WORD get_device_physical_port(WORD router_index);
