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

// The evaluations the tally task asks of output control. A single evaluation applies the
// control record, a single update evaluates it for its dependencies only; the refresh steps
// handle the record at the scan index and move it on, and at the end set it to 0 and give TRUE.
// The stand-ins handle roc_standin_count records (none unless a test sets it), numbered 1 on.
void roc_evaluate_single(WORD control_index);
void roc_single_update(DWORD control_index);
void router_control_update(BOOL all);
BOOL roc_update_refresh_next(MEMIDX *scan_index);
BOOL roc_evaluation_refresh_next(MEMIDX *scan_index);
// The output-control write lock (a plain lock until output control is built).
void router_control_lock2();
void router_control_unlock2();

// For tests: the records the refresh steps walk, and an observer of every handled record
// (kind 'S' single evaluation, 'U' single update, 'u' update step, 'e' evaluation step,
// 'A' update of all with index 0).
extern MEMIDX roc_standin_count;
extern void (*roc_standin_observer)(char kind, DWORD control_index);
