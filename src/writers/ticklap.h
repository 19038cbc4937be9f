// The time one pass of a driver task took, for the tasks that count their timers down pass
// by pass from the unit's timer tick.
#pragma once

#include "exec/tick.h"
#include "port/wintypes.h"

// The milliseconds since *tick; *tick moves on to now.
inline LONG tick_lap(DWORD *tick) {
    DWORD now = read_timer_tick();
    LONG d = static_cast<LONG>(now - *tick);
    *tick = now;
    return d;
}
