// Stand-ins for the serial driver as start-up calls it, until it is built: each logs its name
// and answers "done".
#pragma once

#include "port/wintypes.h"

// Bit 0 is set on a fatal error of the serial layer.
extern BYTE serial_fatal_error;

void sr_init();
