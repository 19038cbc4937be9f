// Stand-ins for the object stores' and name atoms' start-up, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void hobject_init();
void sdvalloc_init();
