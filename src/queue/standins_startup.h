// Stand-ins for the bitmap queues' start-up, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void queueDB_init();
void queueBMX_init();
void queueBM_init();
