// The per-processor crash test: a task that hogs one processor while holding every
// status-device lock and the router pool's write lock, to provoke the task activity check.
#pragma once

#include "port/wintypes.h"

// Starts (first use) the profile marker task and the processor's crash task, then sets or
// clears its crash request; priority 0-3 is high, normal, below normal or idle. Processors
// above 3 are ignored.
void cpu_crash_event(int cpuno, int priority, BOOL crash);
// TRUE while the processor's crash task holds its locks.
BOOL cpu_crash_holding(int cpuno);
