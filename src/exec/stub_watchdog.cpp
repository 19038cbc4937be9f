// Temporary minimal watchdog state; replaced by the real one.
#include "exec/watchdog.h"
#include "exec/report.h"

int watchdog_enabled = WDTINIT;
BOOL watchdog_flag;
int32_t watchdog_active[16];
void watchdog_reboot() { exec_program_exit(0); }
