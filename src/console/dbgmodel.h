// Debug pages of the live model: status devices, routers, router outputs and inputs, signals,
// the emulated MPK devices, Kalypso tally tables, clocks, alarm controllers and the memory
// page; and the signal list written to the debug log.
#pragma once

#include "port/wintypes.h"

// Page functions: the argument is ignored; each draws until the page type changes, then 0.
int dump_status_devices(int);
int dump_routers(int);
int dump_router_outp(int);
int dump_router_inp(int);
int dump_signal_array(int);
int dump_mpk3040_devices(int);
int dump_mpkDD35_devices(int);
int dump_kalypso_devices(int);
int dump_clocks(int);
int dump_clock_list(int);
int dump_qralm_devices(int);
int dump_memory(int);
int old_dump_status_devices(int);

// The signal list of the signals page, written once to the debug log (Ctrl-K).
void dump_signal_array2();
