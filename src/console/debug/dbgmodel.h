// Debug pages of the live model: status devices, routers, router outputs and inputs, signals,
// the emulated MPK devices, Kalypso tally tables, clocks, alarm controllers and the memory
// page; the signal list written to the debug log; the name dumps of router outputs and inputs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/debug/dbgport.h"
#include "memory/array.h"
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
// Every router output (input) in use into the debug file, "\nx%04x,%03d %s::%s " a line.
void dump_router_output_names();
void dump_router_input_names();

// Whether the status-device store exists: pages shown from start-up wait for it.
bool statdev_store_ready();
// Whether a pool of the memory table (and with it its lock) has been made.
bool pool_made(MEMHDL pool);
// The next element in use at or after *index, found under the pool's lock (Lock); FALSE at
// the end or before the pool is made.
template <class Lock> bool next_used(MEMHDL pool, WORD *index) {
    if (!pool_made(pool))
        return false;
    Lock lock;
    return array_scan2(pool, index);
}

// ---- One pass of a page, for the page functions and for tests ----
// Each returns FALSE when the page type changed while it drew.

BOOL dump_routers_pass(WORD page, WORD mode);
// rows remembers where each line ended, so a shorter line blanks the old tail.
BOOL dump_router_outp_pass(dbg_rows &rows, WORD page, WORD mode, WORD offset, WORD text_offset);
BOOL dump_router_inp_pass(WORD page, WORD mode);
struct signal_page {
    int per_page = 10; // signals a page, lowered while a page runs past line 18
    int last_line = 2;
};
BOOL dump_signal_array_pass(signal_page &state, WORD page);
// Devices of status-device port port_number in text mode (0-6).
BOOL dump_status_devices_pass(WORD page, WORD port_number, WORD mode, WORD text_offset);
// The devices of one display-driver line, from its device list, each on the row of its number
// as the status-device page writes them; the caller holds the line's read lock (the driver's
// port walk).
BOOL dump_status_device_port(WORD model, WORD lport, WORD page, WORD mode, WORD text_offset);
// One pass of the older status-device page: the lines of the drivers that offer a port walk.
BOOL old_dump_status_devices_pass(WORD page, WORD mode, WORD text_offset);
struct clock_page {
    int per_page = 10;
    dbg_rows rows = {};
};
BOOL dump_clocks_pass(clock_page &state, WORD page, WORD mode);
// The memory page at memory_ptr: bytes that cannot be read show "??".
void dump_memory_pass(WORD page);
// count bytes (at most 16) at address of this process into bytes; readable[i] tells which
// could be read. The number read.
size_t memory_page_read(uintptr_t address, BYTE *bytes, bool *readable, size_t count);
