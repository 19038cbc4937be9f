// Stand-ins for router output control, until it is built: set-up and removal of a control
// record do nothing, a status update is only counted, no output's control has changed, and the
// forced-update window keeps the last value it was given.
#pragma once

#include "memory/array.h"
#include "port/wintypes.h"

void router_control_init();
void router_control_delete(MEMIDX output);
void router_control_status_update(MEMIDX router, MEMIDX output, BOOL changed);
BOOL roc_output_change_flag(MEMIDX output, BOOL update, BOOL value);
void roc_forced_update_set(DWORD ms);

// What the stand-ins were last given, for tests: the forced-update window, and an observer
// called with every status update (null: none).
extern DWORD roc_forced_update_ms;
extern void (*roc_status_update_observer)(MEMIDX router, MEMIDX output, BOOL changed);

