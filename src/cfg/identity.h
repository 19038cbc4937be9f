// The unit's identity file "ZEB.ID" (its interface number among the peer units, kept apart
// from the configuration so that it survives a new configuration), the deletion of the
// unit's file groups (configuration, clock settings, identity files, address file), and the
// whole-file replacement through a temporary file that the unit's small files share.
#pragma once

#include <cstddef>

#include "exec/rws.h"
#include "port/wintypes.h"

// What the record store and later subsystems give these operations; left null: no file lock,
// no set-up thread recorded, no permission files to clear.
struct identity_service_hooks {
    RW_SEMAPHORE *file_lock; // cfg_rws, the configuration file lock
    // TRUE while the configuration set-up thread is recorded and is not the caller.
    BOOL (*foreign_thread)();
    void (*rpf_clear)(); // wapi_rpf_clear: the web record permission files
};
extern identity_service_hooks identity_services;

constexpr const char *LOCAL_ID_DEFAULT = "ID1";
constexpr const char *CLOCK_CONFIG_FILENAME = "clock.dat";

// The local identity ("ID" and one base-56 digit) from "ZEB.ID" into return_buffer, or "ID1"
// when the file is missing, damaged or empty; at most buffersize - 1 characters. A buffer of
// 3 bytes or less is an internal error (fatal report).
void cfg_read_local_id(char *return_buffer, WORD buffersize);
// "ZEB.ID" anew with the one record message (cut to 3 characters). FALSE, reported, when the
// file could not be written; the old file then stays.
BOOL cfg_write_local_id(const char *message);

// The configuration (every deleteable type's file), the web permission files, and the unit
// state DELETED; then a 2000 ms wait. A file that is there and cannot be deleted is reported.
void cfg_files_delete();
void cfg_clock_files_delete(); // "clock.dat" and "CS.CFG"
void cfg_id_files_delete();    // every identity file type's file; then a 2000 ms wait
void cfg_ipid_files_delete();  // "IP.ID"

// Writes length bytes as the whole new content of the file of that short name: into a
// temporary file beside it, then renamed over it. FALSE when any step failed, the old file
// then as it was and errno the system's reason; reported with the name unless quiet (for
// callers that retry every second and report only the first of a run of failures).
BOOL cfg_file_replace(const char *name, const void *data, size_t length, BOOL quiet = FALSE);
