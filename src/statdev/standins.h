// Stand-ins for the status-device framework and its clocks, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

BOOL statdev_init();
BOOL clock_init();
