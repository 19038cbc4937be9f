// Stand-ins for the task activity watchdog, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void exec_task_check();
