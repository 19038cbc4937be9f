// Stand-ins for the consoles, service ports and debug pages, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "console/waqnet.h" // the definition file's console-link handlers
#include "port/wintypes.h"

BOOL display_page_init();
void RemTermPortInit();
void FTPserv_init();
BOOL FTPserv_setup();
void RemTermPortStart();
void gcfload_init();
void TmPortInit();
// The name of debug flag number (as "0 - Timer variable debug") into name, at most size
// characters, terminated only when shorter; FALSE when the debug page table has no such flag.
// Until the debug pages are built there is none.
BOOL debug_flag_name(int number, char *name, size_t size);

// The "Generic tally status" debug page's table: one byte per display index 0-4095, filled by
// the TSL 5.0 switcher readers with the low byte of each display message's control word. The
// page itself (dump_tally_status) is a stand-in until the debug pages are built.
constexpr WORD DEBUG_TALLY_STATUS_SIZE = 4096;
extern BYTE debug_tally_status[DEBUG_TALLY_STATUS_SIZE];

// The serial configuration console's side of the unit network's reports, until its link is
// built: its transmit buffers are always available and a record sent to it goes nowhere.
BOOL ZEBcona_tx_available();
// Whether a configuration download runs on the serial console: never here. The switch is the
// tests' seam (no code path of the binary sets it).
BOOL ZEBcona_configuring();
extern std::atomic<BOOL> ZEBcona_standin_configuring;
void send_console_message(const char *record, WORD length);
// Report texts of the console link. "SR", the device's return address, NUL (the second form
// then its name, NUL), its current text (one blank when empty and never_empty is set), NUL.
// The length; 0 when the device is not found (warned) or the report does not fit size.
WORD build_status_device_report(DWORD statdev_index, char *buffer, WORD size, BOOL never_empty);
WORD build_status_device_report2(DWORD statdev_index, char *buffer, WORD size, BOOL never_empty);
// "GR", the input as seen from the given unit (its unit character, the port, the address, 1),
// NUL, the same as seen from this unit, NUL, the state, NUL. The length; 0 when either unit has
// no unit character or the report does not fit size.
WORD build_gpi_report(WORD interface_number, WORD port, WORD address, WORD state, char *buffer,
                      WORD size);
