// Stand-ins for the tally engine, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "memory/array.h"
#include "port/wintypes.h"

BOOL trace_init();

// The on-air bits, until the on-air trace is built: no bit is handed out (FALSE, *bit left
// alone) and a release is accepted.
BOOL onair_output_assign(WORD type, WORD *bit, WORD signal_index);
BOOL onair_output_delete(WORD type, WORD bit, MEMIDX signal_index);
