// The task activity check: a software watchdog over the program's threads. Every executive wait
// and the transports' buffer calls record that their thread is alive; the supervisor's periodic
// look flags entered threads that have gone silent. Also the thread-activity page lines, the
// hold of a thread from the debug keys, the profile marker task and the time-interval test.
#pragma once

#include <atomic>

#include "port/win32.h"
#include "port/wintypes.h"

// Settings (the arguments keywords write them).
extern BOOL exec_task_check_enable; // the check is on (as is debug flag 0x2C)
extern BOOL exec_task_check_fatal;  // a miss stops the program; FALSE: a warning
extern BOOL lttng_report_enable;    // run the tracer for 5 s before a fatal stop
extern DWORD exec_current_thread;   // the thread whose wait counters exec_thread_dump prints

// No look happens in the first two minutes after start-up.
constexpr DWORD EXEC_TASK_CHECK_TIME = 120000;

// What the check asks of later subsystems; every slot answers FALSE until its owner binds it.
struct taskcheck_hooks_t {
    BOOL (*cfgbuf_intial_wait)();              // the configuration's first load is running
    BOOL (*gpiport_setup_wait_in_progress)();  // the GPI set-up wait is running
    BOOL (*debug_page_type_thread_activity)(); // the thread-activity page is shown
};
extern taskcheck_hooks_t taskcheck_hooks;

// Marks the calling thread, for as long as the object lives, as being in a wait of ms
// (INFINITE: without end). A wait at least as long as the check's period is idle on purpose
// (a timer task with nothing due, a pend for work that may never come, a receive on a quiet
// line): the thread has nothing to report meanwhile, so the look passes over it. The
// executive's waits and the transports' receive waits (serial, TCP, UDP, socket event waits)
// carry it; a thread blocked anywhere else (its own condition variable, poll or sleep) still
// counts, so such a wait either stays under the period or carries this mark.
class exec_task_wait_mark {
public:
    explicit exec_task_wait_mark(DWORD ms);
    ~exec_task_wait_mark();
    exec_task_wait_mark(const exec_task_wait_mark &) = delete;
    exec_task_wait_mark &operator=(const exec_task_wait_mark &) = delete;

private:
    DWORD id_;
};

// Per thread id (1-2047), 16 wait counters: mailbox pend 0/1, exec_mailbox_pend2 2/3, message
// pend 6/7, delay 10/11 (before and after the wait). Unlocked; wrap at 256.
extern std::atomic<BYTE> exec_task_debug[MAX_THREAD_ID][16];
// Counts counter of the calling thread when it has a thread id.
void exec_task_debug_count(int counter);

// Misses over all threads since start-up (never reset), and its value at the last warning.
extern WORD exec_task_report_error;
extern WORD exec_task_report_error_copy;

// Task numbers of the crash-test and profile marker tasks, NULL_TASK until started.
extern WORD crash_test_task_no[4];
extern WORD lttng_profile_task_no;

// Start-up (exec_init2): the check's lock and, with the check on, the clock's keep-alive.
void exec_task_report_init();
void cpu_crash_test_init();
// The activity record of every executive wait and transport buffer call.
void _exec_task_report(const char *cfile, int line);
#define exec_task_report() _exec_task_report(__FILE__, __LINE__)
// Enters a thread (by handle, or by task number) into the check.
void _exec_task_report_setup(HANDLE handle, const char *cfile, int line);
#define exec_task_report_setup(handle) _exec_task_report_setup(handle, __FILE__, __LINE__)
void _exec_task_report_setup2(WORD task_no, const char *cfile, int line);
#define exec_task_report_setup2(task_no) _exec_task_report_setup2(task_no, __FILE__, __LINE__)
// Takes a thread out of the check (its number was given back).
void exec_task_report_remove(HANDLE handle);
// Excludes a thread; the task-number form marks a task not yet started.
void _exec_task_report_except(HANDLE handle, const char *cfile, int line);
#define exec_task_report_except(handle) _exec_task_report_except(handle, __FILE__, __LINE__)
void _exec_task_report_except2(WORD task_no, const char *cfile, int line);
#define exec_task_report_except2(task_no) _exec_task_report_except2(task_no, __FILE__, __LINE__)

// The periodic look, from the device supervisor's loop only. A miss is written to the debug
// file, then the program stops (fatal mode) or one warning is reported per new miss.
void exec_task_check();

// Holds the task's thread at its next activity record, or releases it.
void exec_thread_enable_toggle(WORD task_no);
// Debug page keys: one line per task with a thread, and the wait counters of
// exec_current_thread.
void dump_threads();
void exec_thread_dump();
// One line of the thread-activity page into buffer; FALSE, or TRUE past the last task.
BOOL dump_thread_activity1(char *buffer, int buflen, WORD task_no);
BOOL dump_thread_activity2(char *buffer, int buflen, WORD task_no);
BOOL dump_thread_activity3(char *buffer, int buflen, WORD task_no);
BOOL dump_thread_activity4(char *buffer, int buflen, WORD task_no);

// The profile marker task's trigger and the task itself (started by the crash test).
void lttng_profile_event();
DWORD lttng_profile_task(int64_t user_ptr);

// The time-interval test: counts the interval since the previous call by bucket.
void time_test_event();
void time_test_reset();
void time_test_dump();
