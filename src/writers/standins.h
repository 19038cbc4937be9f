// Stand-ins for the display-unit drivers, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

// The networked display units' NullRefresh switch, until their driver (which sets it from its
// parameter variable) is built: off, and flipped by tests.
extern BOOL koq3590e_null_refresh;
