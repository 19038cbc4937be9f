// The start of a reader's port task: a task number taken and the task made, its run flag set
// while it may run, its wait for the unit's start, the rings of router events it works off, the
// driver words of the outputs and inputs those name and its count-down timers; those words read
// and set under the router model's lock; and the warning of a router the reader refuses.
#pragma once

#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "memory/array.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "router/lists.h"

// Warns "tag: what for router NAME", with " on port N" when port is 0 or more. The report is
// labelled with this unit's own place; reader_refusal_report_here labels it with the caller's
// file and line.
void reader_refusal_report(const char *tag, const char *what, MEMIDX router, int port = -1);
void _reader_refusal_report(const char *tag, const char *what, MEMIDX router, int port,
                            const char *cfile, int line);
#define reader_refusal_report_here(tag, what, router)                                              \
    _reader_refusal_report(tag, what, router, -1, __FILE__, __LINE__)

// The stack of a port task that works out expressions: what the expressions want, and extra
// for the task's own needs.
DWORD reader_task_stack(DWORD extra);

// Starts function as a port task (priority 1, given user and info): its number in *task_no and
// *run set (run may be null: the caller keeps it); when the task cannot be made its number goes
// back, *task_no is NULL_TASK again and *run cleared. FALSE when no task number was free (then
// nothing changed). The task is labelled with the caller's file and line.
BOOL _reader_task_start(TASKHDL *task_no, BOOL *run, TASK_FUNCTION function, DWORD stack,
                        USER_PTR user, WORD info, const char *cfile, int line);
#define reader_task_start(task_no, run, function, stack, user, info)                               \
    _reader_task_start(task_no, run, function, stack, user, info, __FILE__, __LINE__)

// The end of a port task whose remover waits for its task number to go: the number cleared
// (nothing of the task's record is touched afterwards) and the task ended, labelled with the
// caller's file and line.
[[noreturn]] inline void _reader_task_finish(TASKHDL *task_no, const char *cfile, int line) {
    TASKHDL task = __atomic_load_n(task_no, __ATOMIC_ACQUIRE);
    __atomic_store_n(task_no, NULL_TASK, __ATOMIC_RELEASE);
    _exec_task_terminate(task, cfile, line);
}
#define reader_task_finish(task_no) _reader_task_finish(task_no, __FILE__, __LINE__)

// A port task's start: waits until the unit is active and the configuration loaded, or until
// the task's run flag is cleared. TRUE when the task is still to run.
BOOL reader_setup_wait(const BOOL *run);

// A router event a reader's task works off: the output or input and what became of it.
struct READER_EVENT {
    MEMIDX index;
    WORD event;
};

// The driver words of a router output or input, for a reader that handles both alike (the
// numbers it found from the name, cached there).
struct READER_IO_WORDS {
    MEMIDX index;
    BOOL output;
    WORD get(WORD word) const {
        return output ? router_output_info_get(index, word, nullptr)
                      : router_input_info_get(index, word, nullptr);
    }
    void set(WORD word, WORD value) const {
        if (output)
            router_output_info_set(index, word, value);
        else
            router_input_info_set(index, word, value);
    }
    // A number, matrix and level cached in words 1-3, marked as there in word 0: FALSE (nothing
    // read) while they are not.
    BOOL address_get(WORD *number, WORD *matrix, WORD *level) const {
        if (!get(0))
            return FALSE;
        *number = get(1);
        *matrix = get(2);
        *level = get(3);
        return TRUE;
    }
    void address_set(WORD number, WORD matrix, WORD level) const {
        set(1, number);
        set(2, matrix);
        set(3, level);
        set(0, 1);
    }
};

// An output's or input's driver word under the router model's lock. An index gone stale (an
// output deleted while it waited in a queue, or between a look-up and an update) reads 0 and is
// left alone, instead of being reported as a broken index.
WORD reader_output_word(MEMIDX output, WORD slot);
void reader_output_word_set(MEMIDX output, WORD slot, WORD value);
WORD reader_input_word(MEMIDX input, WORD slot);
void reader_input_word_set(MEMIDX input, WORD slot, WORD value);

// An output or input kept in a queue for later: its index and the serial of the record it was
// kept for. The model gives a destroyed record's index to the next record made, of any router,
// so the index alone is trusted only while it still gives that serial.
struct READER_KEPT {
    MEMIDX index;
    DWORD serial;
};
// The record at index kept for router: serial 0 when index is not one of router's records.
READER_KEPT reader_output_keep(MEMIDX router, MEMIDX output);
READER_KEPT reader_input_keep(MEMIDX router, MEMIDX input);
// A kept record's driver word set, in one hold of the model: FALSE (nothing changed) when the
// index is no longer the record it was kept for.
BOOL reader_output_kept_word_set(const READER_KEPT &kept, WORD slot, WORD value);
BOOL reader_input_kept_word_set(const READER_KEPT &kept, WORD slot, WORD value);
// A kept record's driver word read into *value and cleared, in one hold of the model: FALSE
// (nothing read or changed) when the index is no longer the record it was kept for.
BOOL reader_output_kept_word_take(const READER_KEPT &kept, WORD slot, WORD *value);
BOOL reader_input_kept_word_take(const READER_KEPT &kept, WORD slot, WORD *value);
// A kept output's name and level as get_router_output_name_and_level gives them (*kind 0 when it
// has no name of the type), read in the hold that finds it still the record kept: FALSE (the
// buffers empty, *kind 0) when it is not.
BOOL reader_output_kept_name(MEMIDX router, const READER_KEPT &kept, char *name, WORD size,
                             char *level, WORD level_size, WORD name_type, WORD *kind);
// A kept output's number and level as get_router_numeric_output_and_level gives them (*named its
// result), read in the hold that finds it still the record kept: FALSE (*named FALSE) when it is
// not.
BOOL reader_output_kept_number(MEMIDX router, const READER_KEPT &kept, WORD name_type, WORD *number,
                               WORD *level, BOOL *named);

// A router event kept with the record it named, for a task that works it off later: the record
// made at a destroyed record's index since has an event of its own.
struct READER_KEPT_EVENT {
    READER_KEPT record;
    WORD event;
};

// A count-down timer started: ms to run, from now.
inline void reader_timer_start(int32_t *timer, int32_t *gtick, int32_t ms) {
    *timer = ms;
    exec_elapsed_time(gtick);
}

// A running count-down timer counted down: TRUE when it reached 0 now (it is then 0).
inline BOOL reader_timer_expired(int32_t *timer, int32_t *gtick) {
    if (*timer <= 0)
        return FALSE;
    *timer -= exec_elapsed_time(gtick);
    if (*timer > 0)
        return FALSE;
    *timer = 0;
    return TRUE;
}

// A count-down timer: the time since its tick (which restarts) taken off while it runs, stopping
// at 0.
inline void reader_timer_run_down(int32_t *timer, int32_t *gtick) {
    if (*timer > 0) {
        *timer -= exec_elapsed_time(gtick);
        if (*timer < 0)
            *timer = 0;
    }
}

// Queues item for the port's task under cs at the end of ring (head its oldest, *count in it):
// FALSE when the ring is full, then warned with full (null: not warned).
template <typename T, size_t N>
BOOL reader_event_put(CRITICAL_SECTION *cs, T (&ring)[N], const WORD *head, WORD *count,
                      const T &item, const char *full) {
    EnterCriticalSection(cs);
    BOOL queued = *count < N;
    if (queued) {
        ring[(*head + *count) % N] = item;
        (*count)++;
    }
    LeaveCriticalSection(cs);
    if (!queued && full)
        report_error(ERR_WARNING, full);
    return queued;
}

// Takes the ring's oldest item into *item under cs; FALSE when the ring is empty.
template <typename T, size_t N>
BOOL reader_event_get(CRITICAL_SECTION *cs, const T (&ring)[N], WORD *head, WORD *count, T *item) {
    EnterCriticalSection(cs);
    BOOL got = *count > 0;
    if (got) {
        *item = ring[*head];
        *head = static_cast<WORD>((*head + 1) % N);
        (*count)--;
    }
    LeaveCriticalSection(cs);
    return got;
}

// A bounded ring of N router events that keeps its own oldest place and count (both 0: empty).
template <size_t N> struct READER_EVENT_RING {
    READER_EVENT items[N];
    WORD head, count;
};
template <size_t N>
BOOL reader_event_put(CRITICAL_SECTION *cs, READER_EVENT_RING<N> *ring, const READER_EVENT &item,
                      const char *full) {
    return reader_event_put(cs, ring->items, &ring->head, &ring->count, item, full);
}
template <size_t N>
BOOL reader_event_get(CRITICAL_SECTION *cs, READER_EVENT_RING<N> *ring, READER_EVENT *item) {
    return reader_event_get(cs, ring->items, &ring->head, &ring->count, item);
}
