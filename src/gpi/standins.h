// Stand-ins for the GPI ports and boards, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

BOOL gpiport_init();
void dio5910_init();
void gpiport_setup();
