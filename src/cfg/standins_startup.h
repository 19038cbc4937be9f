// Stand-ins for the record store, the configuration buffer task, the file format check and the
// record-code index, until they are built: each logs its name (once for those polled every few
// seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void cfg_init();
BOOL cfgbuf_init();
void cfgbuf_setup();
void cfg_file_format_check();
BOOL ZEBcona_init();
