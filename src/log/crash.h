// Core dumps: the host's core-dump tool "zebcoredump", found on PATH and run with a fixed
// argument vector, and the switches that choose what it is asked for.
#pragma once

#include "port/wintypes.h"

extern BOOL coredump_create;    // ask the tool for a core file ("-c")
extern BOOL coredump_backtrace; // ask the tool for a backtrace ("-b")

// Runs the tool and waits for it: option 0 plain, 1 with the switches' flags (reason FATAL),
// 2 test dump, 3 front panel, others unknown. The tool's failure does not stop the caller.
void system_coredump(int withoption);
