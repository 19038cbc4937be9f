// The task activity check as far as the executive needs it today: the wait counters per
// thread and the entry points that task creation, removal and every wait call.
#include "exec/taskcheck.h"

#include "exec/task.h"

std::atomic<BYTE> exec_task_debug[MAX_THREAD_ID][16];
WORD crash_test_task_no[4] = {NULL_TASK, NULL_TASK, NULL_TASK, NULL_TASK};
WORD lttng_profile_task_no = NULL_TASK;

void exec_task_debug_count(int counter) {
    DWORD id = FindCurrentThreadId();
    if (id < MAX_THREAD_ID && counter >= 0 && counter < 16)
        exec_task_debug[id][counter].fetch_add(1, std::memory_order_relaxed);
}

void exec_task_report_init() {}

void cpu_crash_test_init() {
    for (WORD &task_no : crash_test_task_no)
        task_no = NULL_TASK;
    lttng_profile_task_no = NULL_TASK;
}

void _exec_task_report(const char *, int) {}
void _exec_task_report_setup(HANDLE, const char *, int) {}
void exec_task_report_remove(HANDLE) {}
void _exec_task_report_except(HANDLE, const char *, int) {}
