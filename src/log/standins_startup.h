// Stand-ins for the logger's screen, keyboard, remote logger and debug read-backs, until they are
// built: each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

// The segmentation-fault report: writes its line to standard error on the first fault only,
// then ends the process with status 1 after the core-dump tool has run.
[[noreturn]] void debug_segment_fault(int signal_number);

void scr_init(int port);
void scr_clear_screen();
void kbd_init();
