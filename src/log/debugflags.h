// Debug flags that switch extra logging and test behaviour, and the debug-log dump state that
// silences the prefixed log writers.
#pragma once

#include "port/wintypes.h"

constexpr int NUM_DEBUG_FLAG = 176;
// Indexed channel * 16 + flag; only flag 1 is set at start.
extern BOOL debug_flag[NUM_DEBUG_FLAG];
// TRUE while the debug log is dumped: the prefixed log writers write nothing.
extern BOOL dbl_dump_in_progress;
