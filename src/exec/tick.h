// The millisecond tick: the program's single time base, from the monotonic clock.
#pragma once

#include <time.h>

#include "port/wintypes.h"

void read_timer_tick_init();
DWORD read_timer_tick();

// Test hook: when set, the tick reads the monotonic clock through it instead of the host's,
// so tests can place start and now exactly (a start at 10.9 s read at 12.1 s gives 1200).
extern void (*tick_clock_hook)(struct timespec *now);
