// The watchdog's state as the tick callback and the fatal stop see it.
#pragma once

#include "port/wintypes.h"

constexpr int WDTINIT = 0, WDTREQ = 1, WDTOFF = 2, WDTON = 3;
extern int watchdog_enabled;
extern BOOL watchdog_flag;
extern int32_t watchdog_active[16];

// Ends the process with exit code 0 so that the service manager starts it again.
[[noreturn]] void watchdog_reboot();
