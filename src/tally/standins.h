// Stand-ins for the tally engine, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "memory/array.h"
#include "port/wintypes.h"
#include "tally/trace.h"

// A test hook, null in the unit: called with the name of each trace run the tally task
// reaches ("trace_all_onair", "trace_all_tally_areas", "trace_and_migrate_names").
extern void (*tally_trace_test_hook)(const char *name);
