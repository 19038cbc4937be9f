// The segmentation-fault report of the unit's signal handler.
#pragma once

#include "port/wintypes.h"

// Writes its line to standard error on the first fault only, then ends the process with status
// 1 after the core-dump tool has run.
[[noreturn]] void debug_segment_fault(int signal_number);
