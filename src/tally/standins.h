// Stand-ins for the tally engine, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void ExpInit();
BOOL signal_init();
BOOL trace_init();

// Output control's debug lock around its evaluations: nothing to take yet.
void tally_queue_roc_debug_lock(BOOL expcode_lock);
void tally_queue_roc_debug_unlock(BOOL expcode_lock);
// The traces, until they are built: nothing to trace.
void trace_all_onair();
void trace_all_tally_areas();
void trace_and_migrate_names();
// For tests: called with the name of each trace stand-in reached.
extern void (*tally_standin_observer)(const char *name);
