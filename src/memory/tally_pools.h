// What the memory table needs of the router model and the tally engine before they exist:
// the number of tally areas with local names, and the on-air lookup's initialiser. Their
// owners take these over.
#pragma once

#include "port/wintypes.h"

// Tally areas that have local router names (1 to 8); local-name pool k grows only below it.
extern WORD name_tally_area_count;

// Initialiser of the on-air lookup: bytes old_count to new_count - 1 become 255.
void trace_onair_lookup_initialize(void *memory, WORD old_count, DWORD old_size, WORD new_count,
                                   DWORD new_size);
