// Stand-ins for the clock-time events, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void clocktime_event_init();
