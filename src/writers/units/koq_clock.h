// The clock timer of the serial unit drivers: one task a driver, which keeps the units' clocks
// running while no time-code reader is there. Every ten seconds on the tick, unless the
// background hold-off debug flag is set, it runs the driver's clock step.
#pragma once

#include "exec/mailbox.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "port/wintypes.h"

struct KOQ_CLOCK_TIMER {
    TASKHDL task_no; // no_task while there is none
    TASKHDL no_task;
    MAILBOX wait = {}; // never posted: the task's paced wait; set up by the driver's first init
    void (*step)();
    const char *file = nullptr; // the start's caller, named by the task's reports
    int line = 0;
};

// Starts the driver's timer task when it has none (nothing when no task number is free). The
// task ends when told to, on its next wake-up; its reports name the caller's file and line.
inline void _koq_clock_timer_start(KOQ_CLOCK_TIMER *timer, const char *file, int line) {
    constexpr DWORD WAKE_TIME = 250;
    constexpr LONG STEP_TIME = 10000;
    constexpr int BGD_HOLDOFF_FLAG = 21; // "5 - MVS bgd holdoff"
    if (timer->task_no != timer->no_task)
        return;
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK)
        return;
    timer->task_no = task;
    timer->file = file;
    timer->line = line;
    _exec_task_create_ex(
        task,
        [](USER_PTR arg) -> DWORD {
            KOQ_CLOCK_TIMER *t = reinterpret_cast<KOQ_CLOCK_TIMER *>(arg);
            int32_t stamp = 0;
            exec_elapsed_time(&stamp);
            for (;;) {
                exec_mailbox_pend(nullptr, &t->wait, WAKE_TIME);
                if (_exec_task_return(t->task_no, t->file, t->line))
                    return 0;
                if (exec_elapsed_check(stamp) < STEP_TIME)
                    continue;
                exec_elapsed_time(&stamp);
                if (!debug_flag[BGD_HOLDOFF_FLAG])
                    t->step();
            }
        },
        4000, 0, 0, 0, reinterpret_cast<USER_PTR>(timer), 0, TRUE, file, line);
}
#define koq_clock_timer_start(timer) _koq_clock_timer_start(timer, __FILE__, __LINE__)
