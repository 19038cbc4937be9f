// The main page's debug section (the hidden log box with its script functions debug_print and
// clearLog, and one empty key table and record table per record type for the browser
// application to fill) and the page's list of debug flag names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "web/http.h"

// The record types of the section's blocks, in their order.
inline constexpr std::string_view debug_record_codes[] = {
    "DS", "OC", "SC", "SD", "SR", "GR",  "GN", "VS", "DT", "DG", "SN", "DN",   "LSN", "LDN",
    "DR", "TA", "TM", "PI", "PR", "MCF", "ES", "WO", "CD", "CX", "FT", "SYNC", "ERR"};

// The whole section, every line ending in a line feed; the same bytes on every call.
std::string_view debug_htm_text();
// Appends the section to the page (one append); the main page's last block.
void debug_htm(REQ_OUTPUTS *pOutp);

// The section's empty variant: the container and a debug_print that does nothing.
std::string_view nodebug_htm_text();
void nodebug_htm(REQ_OUTPUTS *pOutp);

// How the flag list learns a flag's name: debug_flag_name's contract (TRUE and the name, at
// most size characters and not terminated when it fills them, or FALSE when there is no flag).
using debug_flag_name_function = BOOL (*)(int number, char *name, size_t size);

// The most flags the list names.
constexpr int DEBUG_FLAGS_MAX = 256;

// Appends the bootstrap script's line "    var debug_flags = [...];" with its line end: for the
// flags 0, 1, ... up to the first without a name (at most DEBUG_FLAGS_MAX), the name behind its
// first "-" (the whole name without one) as a script string with one blank before its closing
// quote, each element followed by a comma.
void debug_flags_append(std::string &out, debug_flag_name_function name_of);
// The same line from the unit's own flag names, appended to the page (one append).
void debug_flags(REQ_OUTPUTS *pOutp);
