// Stand-ins for the status-device framework and its clocks, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

BOOL statdev_init();
BOOL clock_init();
// The colour code a status device's type gives a colour token; 0 until colours exist.
int set_stdcolour(DWORD statdev_index, const char *str);
