// The task activity check's entry points as the executive calls them. For now the records are
// kept only as far as the executive's own waits need: the per-thread wait counters count, the
// rest are empty until the check itself is built.
#pragma once

#include <atomic>

#include "port/win32.h"
#include "port/wintypes.h"

// Per thread id (1-2047), 16 wait counters: mailbox pend 0/1, exec_mailbox_pend2 2/3, message
// pend 6/7, delay 10/11 (before and after the wait). Unlocked; wrap at 256.
extern std::atomic<BYTE> exec_task_debug[MAX_THREAD_ID][16];
// Counts counter of the calling thread when it has a thread id.
void exec_task_debug_count(int counter);

// Task numbers of the crash-test and profile marker tasks, NULL_TASK until started.
extern WORD crash_test_task_no[4];
extern WORD lttng_profile_task_no;

void exec_task_report_init();
void cpu_crash_test_init();
// The activity record of every executive wait.
void _exec_task_report(const char *cfile, int line);
#define exec_task_report() _exec_task_report(__FILE__, __LINE__)
void _exec_task_report_setup(HANDLE handle, const char *cfile, int line);
#define exec_task_report_setup(handle) _exec_task_report_setup(handle, __FILE__, __LINE__)
void exec_task_report_remove(HANDLE handle);
void _exec_task_report_except(HANDLE handle, const char *cfile, int line);
#define exec_task_report_except(handle) _exec_task_report_except(handle, __FILE__, __LINE__)
