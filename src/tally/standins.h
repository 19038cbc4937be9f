// Stand-ins for the tally engine, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

BOOL signal_init();
BOOL tally_init();
BOOL trace_init();
