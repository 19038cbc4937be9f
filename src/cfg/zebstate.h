// The unit state file "ZEBSTATE.BIN": the status of the configuration files and of the
// address file, reported by the record store and the configuration buffer task as they
// change, read back at the start of the configuration buffer task and written on its idle
// seconds whenever a status differs from what the file holds.
#pragma once

#include "port/wintypes.h"

// Configuration file statuses.
constexpr WORD CFGF_UNKNOWN = 0; // no status reported (no state file)
constexpr WORD CFGF_DELETED = 1; // configuration files deleted or missing
constexpr WORD CFGF_ERROR = 2;   // a configuration file failed its check
constexpr WORD CFGF_INITD = 3;   // files present and empty
constexpr WORD CFGF_WRITTEN = 4; // files present with records

// The file's whole content, 16 bytes, little-endian.
struct ZEBSTATE {
    char filetag[8]; // "ZEBSTAT" and a NUL
    WORD crc;        // CRC-16 of the 16 bytes with this field 0
    WORD version;    // 1
    WORD cfgstate;
    WORD ipidstate;
};
static_assert(sizeof(ZEBSTATE) == 16);

extern const char zebstate_file[];     // "ZEBSTATE.BIN", in the system folder
extern const char zebstate_file_tag[]; // "ZEBSTAT"
extern WORD cfgsave_cfg_file_status;
extern WORD cfgsave_ipid_file_status;

// Creates the lock; marks the file as not yet read or written. Before the buffer task starts.
void zebstate_init();
// Property 0 the configuration file status, 1 the address file status; any other is an
// internal error (fatal report).
void _zebstate_update(WORD property, WORD value, int line);
#define zebstate_update(p, v) _zebstate_update(p, v, __LINE__)
// Reads the file; a missing or damaged one is reported and its statuses are not taken.
void zebstate_retrieve();
// Writes the file when a status differs from what was last read or written. A failed write
// is reported (once per run of failures) and tried again at the next call.
void zebstate_save();
// The states last read or written, into whichever pointer is not null.
void zebstate_read(WORD *cfgstate, WORD *ipidstate);
// "UNKNOWN", "DELETED", "ERROR", "INITD", "WRITTEN", or "?" above 4.
const char *zebstate_name(WORD state);
