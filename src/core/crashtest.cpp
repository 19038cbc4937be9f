// The per-processor crash test of the keyboard menu. Its task takes the status-device locks
// and the router pool's write lock in lock-level order (the status devices rank lower), then
// spins at the chosen priority until the request is cleared.
#include "core/crashtest.h"

#include <atomic>

#include "exec/mailbox.h"
#include "exec/task.h"
#include "exec/taskcheck.h"
#include "log/logger.h"
#include "memory/array.h"
#include "memory/pgmmem.h"
#include "memory/sdvlock.h"

namespace {

std::atomic<BOOL> crash_request[4];
std::atomic<BOOL> crash_holding[4];

DWORD crash_test_task(USER_PTR user_ptr) {
    int cpuno = static_cast<int>(user_ptr);
    dbg_printf("\ncrash thread started on cpu ");
    bool holding = false;
    int32_t crash_gtick = 0;
    for (;;) {
        bool crash = crash_request[cpuno].load();
        if (crash && !holding) {
            dbg_printf("\ncrash started on cpu %d ", cpuno);
            sdvalloc_lock_all();
            array_lockw(atp_router);
            exec_elapsed_time(&crash_gtick);
            holding = true;
            crash_holding[cpuno] = TRUE;
        } else if (!crash && holding) {
            dbg_printf("\ncrash ended on cpu %d ", cpuno);
            crash_holding[cpuno] = FALSE;
            array_unlockw(atp_router);
            sdvalloc_unlock_all();
            holding = false;
        }
        if (!holding) {
            if (exec_task_return(crash_test_task_no[cpuno]))
                return 0;
            exec_task_delay(0, 500);
        }
    }
}

// The number is stored before the task runs: its first loop check reads it.
void start(TASKHDL *number, TASK_FUNCTION fn, int cpuno, int priority) {
    TASKHDL n = exec_task_assign();
    if (n == NULL_TASK)
        return;
    *number = n;
    exec_task_create_use_core(n, fn, 2000, cpuno, 0, priority, 0, 0, cpuno, 0, FALSE, __FILE__,
                              __LINE__);
}

} // namespace

void cpu_crash_event(int cpuno, int priority, BOOL crash) {
    if (cpuno < 0 || cpuno > 3)
        return;
    if (priority < 0 || priority > 3)
        priority = 1;
    if (lttng_profile_task_no == NULL_TASK)
        start(&lttng_profile_task_no, lttng_profile_task, cpuno, priority);
    if (crash_test_task_no[cpuno] == NULL_TASK)
        start(&crash_test_task_no[cpuno], crash_test_task, cpuno, priority);
    static const int winpri[4] = {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_NORMAL,
                                  THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_IDLE};
    if (crash && crash_test_task_no[cpuno] != NULL_TASK)
        exec_task_priority_set(crash_test_task_no[cpuno], winpri[priority]);
    crash_request[cpuno] = crash;
}

BOOL cpu_crash_holding(int cpuno) {
    return cpuno >= 0 && cpuno <= 3 && crash_holding[cpuno].load();
}
