// The console folder's entry points that the start-up chain and the lower folders name, in one
// include: service ports, console links, the debug-flag labels and the tally-status table.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "console/debug/remterm.h" // RemTermPortInit, RemTermPortStart: rows of the start-up chain
#include "console/ftpserv.h"       // FTPserv_init, FTPserv_setup: rows of the start-up chain
#include "console/links/waqnet.h"  // the definition file's console-link handlers
#include "console/zebtm.h"         // TmPortInit, a row of the start-up chain
#include "port/wintypes.h"

// The name of debug flag number (as "0 - Timer variable debug") into name, at most size - 1
// characters and always terminated; FALSE when the debug page table has no such flag
// (console/debug/debug_dbgport.cpp).
BOOL debug_flag_name(int number, char *name, size_t size);

#include "console/debug/ping.h" // Ping, which the network debug page runs

// The "Generic tally status" debug page's table: one byte per display index 0-4095, filled by
// the TSL 5.0 switcher readers with the low byte of each display message's control word
// (defined with the page, console/debug/debug_dbgport.cpp).
constexpr WORD DEBUG_TALLY_STATUS_SIZE = 4096;
extern BYTE debug_tally_status[DEBUG_TALLY_STATUS_SIZE];

// The serial console link and its reports (declared by their own modules).
#include "console/conrpt.h"
#include "console/links/zebcona.h"
