// Stand-ins for the local control panels, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

BOOL qem_init();
