// The router model's and the tally engine's settings that the memory table reads, kept here
// until those subsystems own them.
#include "memory/tally_pools.h"

#include <cstring>

WORD name_tally_area_count = 4;

void trace_onair_lookup_initialize(void *memory, WORD old_count, DWORD, WORD new_count, DWORD) {
    if (memory && new_count > old_count)
        memset(static_cast<BYTE *>(memory) + old_count, 255, new_count - old_count);
}
