// The watchdog's state as the tick callback sees it; the restart itself belongs to start-up.
#pragma once

#include <atomic>

#include "port/wintypes.h"

constexpr int WDTINIT = 0, WDTREQ = 1, WDTOFF = 2, WDTON = 3;
// Set by whoever switches the watchdog on or off, read by its task and the clock callback.
extern std::atomic<int> watchdog_enabled;
extern BOOL watchdog_flag;
extern int32_t watchdog_active[16];
