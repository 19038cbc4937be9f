// The record permission files: one compressed bitmap file per user, record type name, record
// type and kind below the permission folder, and the fixed pool of work blocks.
#pragma once

#include "port/wintypes.h"

// Makes the permission folder when it is missing.
void wapi_record_permission_directory_setup();
// Removes every permission file; the folders stay.
void wapi_rpf_clear();
