// Stand-ins for the tally engine, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void ExpInit();
BOOL signal_init();
BOOL tally_init();
BOOL trace_init();

// Stand-ins of the change list, until it is built: executing it does nothing, the object
// type of a display type is TOOBJ_UMD for a status device and TOOBJ_ROC for a controlled
// output, and an evaluation request is always placed. A test may watch them.
void _tally_queue_change_list_execute(const char *file, int line);
BYTE tally_queue_output_object_type(WORD unit_type, DWORD device_index);
BOOL _tally_queue_output_object_request_evaluate(DWORD tooidx, BYTE tootype, const char *file,
                                                 int line);
void tally_queue_roc_debug_lock(BOOL expcode_lock);
void tally_queue_roc_debug_unlock(BOOL expcode_lock);
// The traces, until they are built: nothing to trace.
void trace_all_onair();
void trace_all_tally_areas();
void trace_and_migrate_names();
// For tests: called with the stand-in's name and its arguments.
extern void (*tally_standin_observer)(const char *name, DWORD a, DWORD b);
