// The remote logger as the log writers see it: its mode and the call that queues a line.
#pragma once

#include "port/wintypes.h"

// 0 off, 1 hex, 2 hex and ASCII, 3 "DEBUG", 4 "DEBUG_ONLY", 5 "RAW".
extern WORD rmtlog_enable;

// Queues count elements of size bytes for the remote client. Until the remote logger runs
// the data is dropped; a test may watch it through rmtlog_data_hook.
void rmtlog_data(WORD event, WORD line, WORD size, WORD count, const void *data);
extern void (*rmtlog_data_hook)(const void *data, WORD count);
