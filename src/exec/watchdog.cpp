// The watchdog's state: its mode, its feed flag and the counters the clock callback advances.
#include "exec/watchdog.h"


std::atomic<int> watchdog_enabled = WDTINIT;
BOOL watchdog_flag;
int32_t watchdog_active[16];
