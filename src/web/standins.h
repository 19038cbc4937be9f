// Stand-ins for the web application, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void wapi_dbgh_init();
void webcomm_init();
