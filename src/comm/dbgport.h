// The debug-port device (device-model row "DBGPORT", 101): a task that copies the serial ports'
// error counts into a table for the debug pages; and the serial debug port on logical port 0.
#pragma once

#include "comm/devmodel.h"
#include "port/wintypes.h"

// Per serial logical port (32 rows of 16 bytes): bytes 6-9 the overrun, parity, framing and
// break counts, each cut to 8 bits.
extern BYTE serial_debug_kernel_error[32][16];

// The row's slots: only the first device of the row starts the debug task; any other is FALSE.
BOOL debug_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                 WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                 BOOL first_device);
BOOL debug_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void debug_register(PPORT physical_port, WORD device_index, BOOL reg, COMM_INIT_FNC init_fnc);
// Fills row 101's slots.
void dbgport_register();

// With debug flag 0x04: opens logical port 0 at "38400/7/e/1" for the serial debug port.
// Called once by the device-port set-up.
void srdbg_init();
