// The millisecond tick: the program's single time base, from the monotonic clock.
#pragma once

#include "port/wintypes.h"

void read_timer_tick_init();
DWORD read_timer_tick();
