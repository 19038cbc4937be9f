// The watchdog's state: its mode, its feed flag and the counters the clock callback
// advances, and the reboot that ends the process so that the service manager restarts it.
#include "exec/watchdog.h"

#include "exec/report.h"

int watchdog_enabled = WDTINIT;
BOOL watchdog_flag;
int32_t watchdog_active[16];

void watchdog_reboot() {
    exec_program_exit(0);
}
