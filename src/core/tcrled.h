// The time-code reader's health on the clock LED and the front panel: the update that runs when
// the clock synchronisation setting changes, and the clock LED's fault callback.
#pragma once

#include "util/tcr.h"

// Registers (sync or need set) or removes the clock-LED users 2 and 3 and tells the front panel
// the "TCR" link state. Installed as tcr_clock_led_update.
void tcr_clock_led_show(const TCR_CB *cb);
// The clock LED's callback for a user in fault: with debug flag 0x1A (and user 2, or flag 0x19)
// it dumps the reader's event counters and stops the program; otherwise nothing.
void tcr_clock_led_fault(WORD user);
