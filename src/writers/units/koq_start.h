// The start-up rows of the maker's serial display-unit drivers, for main's chain: kept apart
// from the drivers' headers, whose transmit states share names with other links'.
#pragma once

#include "port/wintypes.h"

// Rows 100 and 127: port records, removal pool, timer task; TRUE.
BOOL koq_msg_init();
// Row 116: port records, removal pool, port list, timer task; TRUE.
BOOL koq9050_init();
