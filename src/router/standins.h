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

// Output control as the tally engine reaches it: single evaluations and updates of a control
// record, its name (empty), the refresh scans, the whole pass, and the write lock (a plain
// lock). The refresh steps handle the record after the scan index and move the index on; at
// the end they set it to 0 and give TRUE. The stand-ins handle roc_standin_count records (none
// unless a test sets it), numbered 1 on.
void roc_evaluate_single(MEMIDX control_index);
void roc_single_update(MEMIDX control_index);
void router_control_update(BOOL all);
WORD roc_get_name(char *buffer, WORD length, MEMIDX control_index);
BOOL roc_update_refresh_next(MEMIDX *index);
BOOL roc_evaluation_refresh_next(MEMIDX *index);
void router_control_lock2();
void router_control_unlock2();
extern void (*roc_evaluate_single_observer)(MEMIDX control_index);

// For tests: the records the refresh steps walk, and an observer of every handled record
// (kind 'S' single evaluation, 'U' single update, 'u' update step, 'e' evaluation step,
// 'A' update of all with index 0).
extern MEMIDX roc_standin_count;
extern void (*roc_standin_observer)(char kind, DWORD control_index);
