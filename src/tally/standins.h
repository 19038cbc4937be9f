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
// The traces, until they are built: nothing to trace.
void trace_all_onair();
void trace_all_tally_areas();
void trace_and_migrate_names();
// For tests: called with the name of each trace stand-in reached.
extern void (*tally_standin_observer)(const char *name);
