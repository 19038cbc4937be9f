// The executive's task table: one control block per task number (0-511), the free list that
// hands numbers out, task creation (at once, or held until start-up runs the queued
// requests), the loop check that ends a task on request, and the executive's own locks.
// Also the result codes shared by the executive's waits.
#pragma once

#include <atomic>

#include "port/win32.h"
#include "port/wintypes.h"

typedef WORD TASKHDL;
typedef int64_t USER_PTR;
// A task's body: runs until exec_task_return ends it; gets the user_ptr of its creation.
typedef DWORD (*TASK_FUNCTION)(USER_PTR user_ptr);

constexpr WORD NUM_TASKS = 512;
constexpr TASKHDL NULL_TASK = NUM_TASKS;

enum RETURN_CODE : int32_t {
    RET_OK = 0,
    RET_NEM = 1,
    RET_NOR = 2,
    EXEC_RET_TIMEOUT = 3,
    EXEC_RET_MAILBOX_FULL = 4,
    EXEC_RET_MAILBOX_INVALID = 5,
    EXEC_RET_TASK_NUM_INVALID = 6,
    EXEC_RET_INVALID_TASK_NUM = 7,
    EXEC_RET_TASK_NUM_NOT_USED = 8,
    EXEC_RET_TASK_NOT_SUSPENDED = 9,
    EXEC_RET_TASK_RESUMED = 10,
    EXEC_RET_TASK_NOT_RESUMED = 11,
    EXEC_RET_TASK_ALREADY_SUSPENDED = 12,
    EXEC_RET_TASK_NOT_CHANGED = 13,
    EXEC_RET_INVALID_PRIORITY = 14,
    EXEC_RET_PRIORITY_LEVEL_FULL = 15,
    EXEC_RET_TCB_IN_USE = 16,
    EXEC_RET_MAILBOX_EMPTY = 17,
    EXEC_RET_MAILBOX_FLAGGED = 18,
    EXEC_RET_EVENT_0 = 19,
    EXEC_RET_EVENT_1 = 20,
    EXEC_RET_EVENT_2 = 21,
    EXEC_RET_EVENT_3 = 22,
    EXEC_RET_EXTERNAL = 23,
    EXEC_RET_TCP = 24,
    EXEC_RET_UDP = 25,
    EXEC_LOCAL_TIMEOUT = 26,
};
typedef RETURN_CODE RET_CODE;

// Front and end element index of an index-linked queue, 0xFFFF at both ends when empty.
struct QUEUE_START {
    WORD start;
    WORD end;
};

// One task's control block. Fields other than those of the free list and the messages are
// written without a lock by the holder of the number; those that other threads read while the
// task runs (its thread, the abort and protect flags) are atomic.
struct WIN32_TCB {
    std::atomic<THREAD_HANDLE> handle; // the thread, 0 when none; cleared under exec_cs as it ends
    HANDLE wait;                       // delete request: count 1 until a deleter takes it
    HANDLE taskwait;                   // released by the task as it ends
    HANDLE message_handle;             // message semaphore, 0 while the task has no message queue
    QUEUE_START message_queue;
    DWORD message_count;
    BOOL message_nodup;
    std::atomic<BOOL> message_flag; // wake flag: set by any thread, consumed by the pend
    std::atomic<BOOL> protect;      // exempt from exec_task_system_abort
    std::atomic<BOOL> abort;        // end at the next loop check
    BOOL enable;
    BOOL check_allowed;
    int32_t message_timeout; // ms a queued message may wait, 0 for ever
};
extern WIN32_TCB tcb[NUM_TASKS];

// The executive's locks, made by exec_init1; taken in this order.
extern CRITICAL_SECTION msg_cs;   // every task's message queue (0xA0)
extern CRITICAL_SECTION exec_cs;  // the free list, the in-use map and down-counters (0xA1)
extern CRITICAL_SECTION cs_alloc; // the allocation routines (0xC0)

enum exec_task_create_state_t : int32_t { ETC_IDLE = 0, ETC_RUNNING = 1, ETC_DONE = 2 };
// Written by the main thread as it runs the queued creations, read by any task that creates one
// and by the changeover's wait for the start-up's tasks.
extern std::atomic<exec_task_create_state_t> exec_task_create_state;

// Start-up: the locks, the free list and an empty creation queue (before any second thread);
// then, after the arguments are read, the clock callback, every block's semaphores and the
// activity check.
void exec_init1();
void exec_init2();

// The lowest free number (a number given back is the next one out), with its block reset:
// fresh semaphores, no queued messages, every flag FALSE. NULL_TASK with a warning when all
// 512 are taken.
TASKHDL exec_task_assign();
// Gives a number back. A number not in use is a software error, except the deleter's second
// give-back of a task it has just deleted, which is silent.
void exec_task_unassign(TASKHDL task_no);

// Stack of a task that evaluates expressions (the tally task, the configuration buffer task
// running records): the interpreter's frames live on it, with room for the deepest legal
// nesting; the sanitizers' checked frames need four times as much.
#ifdef ZEB_SANITIZE
constexpr DWORD EXPRESSION_TASK_STACK = 4 * (18000 + 30 * 6144);
#else
constexpr DWORD EXPRESSION_TASK_STACK = 18000 + 30 * 6144;
#endif

// Creation of the task's thread. From the main thread before exec_task_thread_execute the
// request is queued and RET_OK returned; otherwise the thread starts now. RET_OK, or RET_NEM
// when the thread could not be started (the block keeps handle 0). A number above 511 or a
// priority other than 0-3 is fatal.
RET_CODE exec_task_create_use_core(TASKHDL task_no, TASK_FUNCTION function, DWORD stack_size,
                                   int cpucore, int policy, int priority, int status,
                                   int timer_period, USER_PTR user_ptr, WORD info, BOOL dbgtask,
                                   const char *cfile, int line);
RET_CODE exec_task_create_ex2(TASKHDL task_no, TASK_FUNCTION function, DWORD stack_size,
                              int cpucore, int policy, int priority, int status, int timer_period,
                              USER_PTR user_ptr, WORD info, BOOL dbgtask, BOOL immediate,
                              const char *cfile, int line);
RET_CODE _exec_task_create_ex(TASKHDL task_no, TASK_FUNCTION function, DWORD stack_size,
                              int priority, int status, int timer_period, USER_PTR user_ptr,
                              WORD info, BOOL dbgtask, const char *cfile, int line);
#define exec_task_create(tno, fnc, stack, pri, status, period)                                     \
    (exec_task_create_ex2)(tno, fnc, stack, -1, 0, pri, status, period, 0, 0xFFFF, TRUE, FALSE,    \
                           __FILE__, __LINE__)
#define exec_task_create2(tno, fnc, stack, pri, status, period, dbgtask)                           \
    (exec_task_create_ex2)(tno, fnc, stack, -1, 0, pri, status, period, 0, 0xFFFF, dbgtask, FALSE, \
                           __FILE__, __LINE__)
#define exec_task_create_ex(tno, fnc, stack, pri, status, period, user_ptr, info)                  \
    _exec_task_create_ex(tno, fnc, stack, pri, status, period, user_ptr, info, TRUE, __FILE__,     \
                         __LINE__)
#define exec_task_create_ex2(tno, fnc, stack, cpucore, policy, pri, status, period, user_ptr,      \
                             info)                                                                 \
    (exec_task_create_ex2)(tno, fnc, stack, cpucore, policy, pri, status, period, user_ptr, info,  \
                           TRUE, TRUE, __FILE__, __LINE__)

// Starts the queued requests in request order; later creations start at once.
void exec_task_thread_execute();

// The loop check of a task body: FALSE to go on. When a delete was requested or the task is
// aborted it ends the calling thread instead of returning. A number out of range is reported
// (ERR_SOFTWARE) and gives FALSE. It is not an activity report: with the task activity check
// on (exec/taskcheck.h), a task reports through its executive and transport waits, or calls
// exec_task_report itself, at least once per check period, or waits under exec_task_wait_mark.
BOOL _exec_task_return(TASKHDL task_no, const char *cfile, int line);
#define exec_task_return(task_no) _exec_task_return(task_no, __FILE__, __LINE__)
// Ends the calling task now.
[[noreturn]] void _exec_task_terminate(TASKHDL task_no, const char *cfile, int line);
#define exec_task_terminate(task_no) _exec_task_terminate(task_no, __FILE__, __LINE__)
// TRUE once the task is asked to end (a deleter waits for it, or it is aborted): for a loop
// inside a task body that must leave for its loop check, where it holds nothing, instead of
// ending where it stands. FALSE above 511.
BOOL exec_task_end_asked(TASKHDL task_no);
// Asks a task to end and waits up to 20000 ms for it (longer is fatal); wake the task first so
// that it reaches its loop check. The number is free again when this returns.
void _exec_task_delete(TASKHDL task_no, int line);
#define exec_task_delete(task_no) _exec_task_delete(task_no, __LINE__)

// A number for a thread the executive did not start; NULL_TASK with a warning when all are
// taken. Unregister gives back the number of the in-use block that holds the handle.
WORD exec_task_register(THREAD_HANDLE handle, const char *cfile, int line, WORD info);
void exec_task_unregister(THREAD_HANDLE handle);

// Takes the task out of the activity check and puts the calling thread to sleep for good.
void exec_task_stop(TASKHDL task_no);
void exec_task_protect(TASKHDL task_no);
void exec_task_system_abort();         // every task not protected ends at its next loop check
BOOL exec_task_abort(TASKHDL task_no); // FALSE above 511
// Thread priority (Windows level) of the task, or of the calling thread above 511.
void exec_task_priority_set(TASKHDL task_no, int winpri);
// The task's thread handle; a number above 511 is the bare fatal stop.
THREAD_HANDLE exec_thread_handle(TASKHDL task_no);
// A semaphore of maximum 1 holding initial_releases units (0 or 1), as tasks and message
// queues use them; the fatal stop when the port layer cannot make one.
HANDLE exec_semaphore_make(LONG initial_releases);
// Copies the thread's debug name and returns its id; 0 above 511 or without a thread.
DWORD exec_task_info_get(TASKHDL task_no, char *threadName, DWORD threadNameBufferSize);
