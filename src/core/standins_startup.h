// Stand-ins for unit identity, LEDs, system checks and the boot guard, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

// The version text of the debug file's first line.
extern const char ZEB_2200_version[];

void version_setup();
void system_check();
void bootctrl_wait();
BOOL syschk_get_memory(BOOL show);
void device_os_version();
