// Stand-ins for the front panel, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void uip_init();
void uip_start();
void uip_set_watchdog_update(WORD port, int32_t timeout_ms);
// The firmware version text the front-panel controller reported on a panel port; "" here.
const char *get_firmware_version_text(WORD port);
