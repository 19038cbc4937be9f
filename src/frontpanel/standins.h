// Stand-ins for the front panel, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include <cstddef>

#include "port/wintypes.h"

void uip_init();
void uip_start();
void uip_set_watchdog_update(WORD port, int32_t timeout_ms);
// The firmware version text the front-panel controller reported on a panel port; "" here.
const char *get_firmware_version_text(WORD port);
// Sets a front-panel port's grace period; logged until the front panel is built.
void set_grace_period(WORD port, WORD period);
void uip_zeb_update(WORD port);
void uip_glbnet_update();

// The changeover unit's input, until the front-panel link is built: six digits (fault, manual,
// active, local_b, local_ready, remote_ready) on the first line of "aco_status.txt" in the run
// folder or of the "aco_input=" path, read every 250 ms by a task uip_start starts, and passed
// to xover_update. No file, no call.
const char *aco_input_path();
// One line (without its end of line): TRUE when it was six digits 0 or 1 and went to
// xover_update; else a warning and nothing.
BOOL aco_input_line(const char *line, size_t length);
// One read of the input: TRUE when a line went to xover_update.
BOOL aco_input_poll();
void aco_input_start();
