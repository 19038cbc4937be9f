// Stand-ins for the clock-time events, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "port/wintypes.h"

void clocktime_event_init();

// Dated events of output objects. Until the clock-time events are built nothing is registered:
// process_timer_event writes "*" (no event) into retflag and answers FALSE.
BOOL process_timer_event(const char *start_time_string, const char *repeat_time_string,
                         char *retflag, WORD rflen, DWORD tooindex, BYTE tootype);
// Cancels the dated events of one output object; nothing to cancel yet.
void clocktime_cancel(DWORD tooindex, BYTE tootype);
