// Clock-time events: one dated event per output object whose expression uses "TMR", the next
// start and repeat occurrence of each, and the one-shot CLOCK_REALTIME timer armed for the
// earliest. On expiry the objects whose time has come are asked to evaluate; that evaluation
// calls back here, which marks the event fired and moves it on.
//
// Event times are "local seconds": local wall-clock time written as microseconds since
// 1970-01-01 00:00:00 as if it were UTC. The timer is armed on the real instant of that local
// time, so a day on which the clocks change neither delays nor advances an event.
#pragma once

#include <cstdint>

#include "port/wintypes.h"

// The output object of an event (its kind and index as the tally engine names them).
struct TALLY_OBJECT {
    BYTE type;
    DWORD index;
    WORD memidx; // not used here
    int32_t gtick;
};

enum CLOCKTIME_EVENT_STATE : BYTE { CES_IDLE = 0, CES_CALCD = 1, CES_EXECUTED = 2 };

// Times in microseconds of local seconds; intervals in microseconds.
struct CLOCKTIME_EVENT {
    TALLY_OBJECT object;
    int64_t start_time; // the parsed start text
    WORD start_time_bitmap;
    int64_t start_absolute_time; // the next start occurrence
    BOOL start_time_armed;       // the start occurrence has yet to fire
    int64_t repeat_time;         // the repeat interval; 0 means none
    WORD repeat_time_bitmap;
    int64_t repeat_absolute_time; // the next repeat occurrence
    WORD log[8];                  // log[0] counts the firings
    BOOL repeat_time_armed;
    CLOCKTIME_EVENT_STATE init_state;
};

// What the events ask of the tally engine; installed by main, defaults do nothing (no request,
// not the tally task, an empty type name).
struct CLOCKTIME_HOOKS {
    BOOL (*request_evaluate)(DWORD tooindex, BYTE tootype, const char *file, int line);
    BOOL (*is_tally_task)();
    const char *(*type_name)(int type);
};
extern CLOCKTIME_HOOKS clocktime_hooks;

// Seconds after the first evaluation that the repeats of new events start from ("clock_event_
// startup" in the arguments).
extern int32_t clocktimer_startup_time;
// The delay last armed (seconds and microseconds), and how often the timer was armed.
extern int64_t scheduled_clock_time;
extern DWORD clock_set_event;

// Empties the queue, creates the lock and the timer, reads the time zone.
void clocktime_event_init();
// The "TMR" keyword for one output object: writes "*" into retflag for a malformed text, else
// "1" when the event fired in this evaluation and "0" otherwise. TRUE when it fired and the
// timer has expired at least once since start.
BOOL process_timer_event(const char *start_time_string, const char *repeat_time_string,
                         char *retflag, WORD rflen, DWORD tooindex, BYTE tootype);
// The timer's expiry: asks for the evaluation of every object whose time has passed; when none
// has, re-arms for the next event.
void clocktime_event();
// Recomputes the start occurrences of the events that have fired.
void clocktime_refresh();
// Removes the object's event (kind compared on its low byte).
void clocktime_cancel(DWORD tooindex, BYTE tootype);
// Arms the one-shot timer for a delay unless it is armed for a shorter one; the interval is not
// used. FALSE when nothing was armed.
BOOL clocktimer_set(int64_t start_sec, int64_t start_usec, int64_t interval_sec,
                    int64_t interval_usec);
// The time left on the timer in microseconds (0 when idle).
int64_t clocktimer_remaining();

// For tests and the debug page: a copy of the object's queued event; FALSE when none.
BOOL clocktime_event_find(DWORD tooindex, BYTE tootype, CLOCKTIME_EVENT *copy);
WORD dbg_get_queue_length();
// Local seconds (microseconds) of now.
int64_t clocktime_now();
