// Stand-ins for the router model, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

BOOL router_init();
void router_default_setup();
void router_destroy(WORD router_index);
