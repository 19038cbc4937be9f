// Timed variables: the one-shot countdown "*T" of an output object. Writing a number of
// milliseconds starts it; at zero the value becomes "0" and the bound object is re-evaluated.
// Owns the queue of running countdowns, its lock and the timer task.
#pragma once

#include "hashtbl/hashtbl.h"
#include "memory/array.h"
#include "port/wintypes.h"

constexpr LONG MAX_TVAR_TIME = 0x7FFFFFFF;

// Locks, mailbox and the empty queue (once), then the timer task. FALSE when no task number
// is free.
BOOL tvar_init();
// The locks, mailbox and queue alone, for tvar_init and for tests that run rounds themselves.
void tvar_prepare();
void tvar_write(HASH_HDL handle, const char *value, WORD display_type, int display_model,
                WORD pport, WORD port_idx, DWORD display_index);
// Writes "*T" as a plain variable; a running countdown is not touched.
void tvar_string_write(HASH_HDL handle, const char *value);
// "*T" into value, at most length - 2 characters; "" and 0 when the object has none.
WORD tvar_read(HASH_HDL handle, char *value, WORD length);
// Removes a running countdown's queue element; NULL_MEMIDX does nothing. The caller may hold
// the variable pool lock only when it took tvar_lock first.
void tvar_delete(MEMIDX qindex);
void tvar_lock();
void tvar_unlock();
// One round of the timer task: each countdown loses the time since its own start or last
// round; ended ones read "0" and their objects are asked to evaluate. The time until the next
// one is due, MAX_TVAR_TIME when none runs.
LONG tvar_round();
