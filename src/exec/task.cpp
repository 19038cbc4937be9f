// The task table: control blocks by number, the free list and in-use map under exec_cs, task
// creation at once or through the start-up queue, and the end of a task on request. A number
// is given back exactly once, and only after the ending task has made its last use of the
// block, so a deleter never finds its task's semaphores replaced under it.
#include "exec/task.h"

#include <algorithm>
#include <cstring>

#include "exec/ets.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/startup.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/locklevel.h"
#include "util/parse.h"
#include "util/snprintf.h"

WIN32_TCB tcb[NUM_TASKS];
CRITICAL_SECTION msg_cs;
CRITICAL_SECTION exec_cs;
CRITICAL_SECTION cs_alloc;
std::atomic<exec_task_create_state_t> exec_task_create_state{ETC_IDLE};

namespace {

constexpr WORD NULL_LINK = NUM_TASKS;
constexpr int DEBUG_FLAG_TASK_CREATE = 0x6B;
constexpr DWORD DEFERRED_STACK_MIN = 16384;
constexpr DWORD IMMEDIATE_STACK_MIN = 10000;
constexpr DWORD TASK_EXIT_TIMEOUT = 20000;
constexpr unsigned CREATE_SUSPENDED = 4;
constexpr size_t NAME_CHARS = 199; // what a handle's debug name holds

// A creation request: held in the start-up queue, and read by the new thread as it starts.
struct THREAD_OBJECT {
    DWORD stack_size;
    TASKHDL task_no;
    WORD info;
    BOOL dbgtask;
    int32_t winpri;
    TASK_FUNCTION start_address;
    USER_PTR user_ptr;
    const char *cfile;
    int32_t line;
    WORD prev;
    WORD next;
    std::atomic<bool> ready; // the creator has finished with the block; the body may run
};

THREAD_OBJECT exec_task_create_array[NUM_TASKS];
QUEUE_START exec_task_create_queue = {NULL_LINK, NULL_LINK};

WORD tasknofreelist[NUM_TASKS];
WORD tasknotop;
BYTE exec_task_handle_register[NUM_TASKS / 8];

// Who gives the number of an ending task back, settled under exec_cs: a registered deleter
// does it after taking taskwait; an ending task without deleter does it after releasing
// taskwait. A number that is ending takes no new deleter.
BOOL deleter_waiting[NUM_TASKS];
BOOL ending[NUM_TASKS];
// Numbers whose give-back exec_task_delete settled: the owner's own exec_task_unassign that
// follows, from whichever thread, is the harmless second give-back. Cleared when the number is
// handed out again, so a later holder's give-back is never taken for it. Guarded by exec_cs.
BOOL deleted_given_back[NUM_TASKS];

bool in_use(TASKHDL n) {
    return (exec_task_handle_register[n / 8] & (1u << (n % 8))) != 0;
}
void in_use_set(TASKHDL n) {
    exec_task_handle_register[n / 8] |= static_cast<BYTE>(1u << (n % 8));
}
void in_use_clear(TASKHDL n) {
    exec_task_handle_register[n / 8] &= static_cast<BYTE>(~(1u << (n % 8)));
}

// Caller holds exec_cs. FALSE when the number was not in use.
bool give_back_locked(TASKHDL n) {
    if (!in_use(n))
        return false;
    in_use_clear(n);
    if (tasknotop < NUM_TASKS)
        tasknofreelist[tasknotop++] = n;
    return true;
}

} // namespace

HANDLE exec_semaphore_make(LONG initial_releases) {
    HANDLE sem = CreateSemaphore(nullptr, 0, 1, nullptr);
    if (sem == 0 || (initial_releases > 0 && !ReleaseSemaphore(sem, 1, nullptr)))
        report_error(ERR_FATAL, "");
    return sem;
}

namespace {

// Takes every release a semaphore holds, without waiting.
void semaphore_drain(HANDLE sem) {
    while (WaitForSingleObject(sem, 0) == WAIT_OBJECT_0) {
    }
}

// A number handed out comes clean: delete and exit semaphores at their start counts, no queued
// messages (their elements back in the pool), every flag back to its start value. The
// semaphores are kept, not made again: the thread that ended under the last holder may still be
// inside its release of taskwait when its deleter has already woken and given the number back.
void task_block_reset(TASKHDL n) {
    WIN32_TCB &t = tcb[n];
    if (t.taskwait == 0)
        t.taskwait = exec_semaphore_make(0);
    else
        semaphore_drain(t.taskwait);
    if (t.wait == 0) {
        t.wait = exec_semaphore_make(1);
    } else {
        semaphore_drain(t.wait);
        ReleaseSemaphore(t.wait, 1, nullptr);
    }
    exec_message_queue_clear(n);
    t.handle = 0;
    t.protect = FALSE;
    t.abort = FALSE;
    t.enable = TRUE;
    t.check_allowed = TRUE;
}

TASKHDL number_take(const char *cfile, int line) {
    EnterCriticalSection(&exec_cs);
    if (tasknotop == 0) {
        LeaveCriticalSection(&exec_cs);
        _report_error(ERR_WARNING, "Too many tasks", cfile, line, FALSE, FALSE);
        return NULL_TASK;
    }
    TASKHDL n = tasknofreelist[--tasknotop];
    if (n >= NUM_TASKS || in_use(n)) {
        LeaveCriticalSection(&exec_cs);
        report_error(ERR_FATAL, "");
        return NULL_TASK;
    }
    in_use_set(n);
    deleted_given_back[n] = FALSE;
    LeaveCriticalSection(&exec_cs);
    return n;
}

// The thread body of every task: waits until its creator has stored the handle, the name and
// the priority, then runs the task's function.
unsigned task_entry(void *arg) {
    THREAD_OBJECT &obj = exec_task_create_array[reinterpret_cast<uintptr_t>(arg)];
    obj.ready.wait(false, std::memory_order_acquire);
    return obj.start_address(obj.user_ptr);
}

void create_queue_append(TASKHDL n) {
    THREAD_OBJECT &obj = exec_task_create_array[n];
    obj.next = NULL_LINK;
    obj.prev = exec_task_create_queue.end;
    if (exec_task_create_queue.end == NULL_LINK)
        exec_task_create_queue.start = n;
    else
        exec_task_create_array[exec_task_create_queue.end].next = n;
    exec_task_create_queue.end = n;
}

void create_queue_unlink(TASKHDL n) {
    THREAD_OBJECT &obj = exec_task_create_array[n];
    if (exec_task_create_queue.start == n)
        exec_task_create_queue.start = obj.next;
    if (exec_task_create_queue.end == n)
        exec_task_create_queue.end = obj.prev;
    if (obj.prev != NULL_LINK)
        exec_task_create_array[obj.prev].next = obj.next;
    if (obj.next != NULL_LINK)
        exec_task_create_array[obj.next].prev = obj.prev;
    obj.prev = NULL_LINK;
    obj.next = NULL_LINK;
}

// Everything after the thread exists: activity check, priority, debug name; then the body may
// run. name_chars bounds the debug name.
void task_started(TASKHDL n, THREAD_HANDLE h, size_t name_chars) {
    THREAD_OBJECT &obj = exec_task_create_array[n];
    if (obj.dbgtask)
        _exec_task_report_setup(h, obj.cfile, obj.line);
    if (!SetThreadPriority(h, obj.winpri))
        plain_printf("\nGetLastError %ld %d", static_cast<long>(GetLastError()), obj.winpri);
    if (!tcb[n].check_allowed)
        _exec_task_report_except(h, obj.cfile, obj.line);
    if (obj.cfile != nullptr && obj.cfile[0] != 0) {
        char name[101];
        MySnprintf(name, std::min(sizeof name, name_chars + 1), "%s-%d-%u-%u",
                   extract_filename(obj.cfile), obj.line, static_cast<unsigned>(obj.info),
                   static_cast<unsigned>(h));
        EtsSetDebugName(h, name);
    }
    obj.ready.store(true, std::memory_order_release);
    obj.ready.notify_one();
}

// The end of the calling task: its block is finished with before taskwait is released, and
// its number goes back after that, by the deleter when one waits.
[[noreturn]] void task_end(TASKHDL n, const char *exit_format, const char *closing_format,
                           const char *function) {
    WIN32_TCB &t = tcb[n];
    char name[NAME_CHARS + 1] = {};
    EtsGetDebugName(t.handle, name, sizeof name);
    std_printf(exit_format, name);
    dbg_printf(closing_format, function);
    THREAD_HANDLE h = t.handle;
    if (h == 0)
        report_error(ERR_FATAL, "unassign of unassigned task");
    HANDLE taskwait = t.taskwait;

    // A deleter reads the handle as it registers, under the same lock: it either sees the
    // thread and is seen here, or finds the task ending and leaves the give-back to it.
    EnterCriticalSection(&exec_cs);
    t.handle = 0;
    bool deleter = deleter_waiting[n] != FALSE;
    if (!deleter)
        ending[n] = TRUE;
    LeaveCriticalSection(&exec_cs);

    ReleaseSemaphore(taskwait, 1, nullptr);

    if (!deleter) {
        exec_task_report_remove(h);
        EnterCriticalSection(&exec_cs);
        ending[n] = FALSE;
        give_back_locked(n);
        LeaveCriticalSection(&exec_cs);
    }
    CloseHandle(h);
    _endthreadex(0);
}

} // namespace

void exec_init1() {
    InitializeCriticalSection(&msg_cs, RLL_CS_EXEC_MSG);
    EtsSetCritSecDebugName(&msg_cs, "msg_cs");
    InitializeCriticalSection(&exec_cs, RLL_CS_EXEC);
    EtsSetCritSecDebugName(&exec_cs, "exec_cs");
    InitializeCriticalSection(&cs_alloc, RLL_CS_EXEC_ALLOC);
    EtsSetCritSecDebugName(&cs_alloc, "cs_alloc");
    // Pushed so that numbers come out lowest first.
    tasknotop = 0;
    for (int n = NUM_TASKS - 1; n >= 0; n--)
        tasknofreelist[tasknotop++] = static_cast<WORD>(n);
    exec_task_create_queue = {NULL_LINK, NULL_LINK};
    for (THREAD_OBJECT &obj : exec_task_create_array) {
        obj.prev = NULL_LINK;
        obj.next = NULL_LINK;
    }
}

void exec_init2() {
    install_clk();
    memset(exec_task_handle_register, 0, sizeof exec_task_handle_register);
    for (WIN32_TCB &t : tcb) {
        t.wait = exec_semaphore_make(1);
        t.taskwait = exec_semaphore_make(0);
        t.message_queue = {NULL_QUEUE_INDEX, NULL_QUEUE_INDEX};
        t.message_handle = 0;
        t.message_count = 0;
        t.message_nodup = FALSE;
        t.message_flag = FALSE;
        t.protect = FALSE;
        t.abort = FALSE;
        t.handle = 0;
        t.enable = TRUE;
        t.message_timeout = 0;
        t.check_allowed = TRUE;
    }
    exec_task_report_init();
    cpu_crash_test_init();
}

TASKHDL exec_task_assign() {
    TASKHDL n = number_take(__FILE__, __LINE__);
    if (n != NULL_TASK)
        task_block_reset(n);
    return n;
}

void exec_task_unassign(TASKHDL task_no) {
    if (task_no >= NUM_TASKS) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    EnterCriticalSection(&exec_cs);
    bool settled = deleted_given_back[task_no] != FALSE;
    deleted_given_back[task_no] = FALSE;
    LeaveCriticalSection(&exec_cs);
    if (settled)
        return;
    exec_task_report_remove(tcb[task_no].handle);
    EnterCriticalSection(&exec_cs);
    bool given = give_back_locked(task_no);
    LeaveCriticalSection(&exec_cs);
    if (!given)
        report_error(ERR_SOFTWARE, "");
}

// The name in parentheses: it is also the macro of the immediate form.
RET_CODE(exec_task_create_ex2)
(TASKHDL task_no, TASK_FUNCTION function, DWORD stack_size, int cpucore, int, int priority,
 int status, int, USER_PTR user_ptr, WORD info, BOOL dbgtask, BOOL immediate, const char *cfile,
 int line) {
    dbg_printf("\ntask_create: %s-%d ", cfile, line);
    if (task_no >= NUM_TASKS) {
        _report_error(ERR_FATAL, "exec_task_create", cfile, line, FALSE, FALSE);
        return EXEC_RET_INVALID_TASK_NUM;
    }
    static constexpr int32_t thread_priority[] = {THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_NORMAL,
                                                  THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_RT};
    if (priority < 0 || priority > 3) {
        _report_error(ERR_FATAL, "exec_task_create", cfile, line, FALSE, FALSE);
        return EXEC_RET_INVALID_PRIORITY;
    }
    unsigned flag = status != 0 ? CREATE_SUSPENDED : 0;

    THREAD_OBJECT &obj = exec_task_create_array[task_no];
    obj.stack_size = stack_size;
    obj.task_no = task_no;
    obj.info = info;
    obj.dbgtask = dbgtask;
    obj.winpri = thread_priority[priority];
    obj.start_address = function;
    obj.user_ptr = user_ptr;
    obj.cfile = cfile;
    obj.line = line;
    obj.ready.store(false);

    if (!immediate && main_task_thread != 0 && exec_task_create_state != ETC_DONE &&
        GetCurrentThreadId() == main_task_thread) {
        create_queue_append(task_no);
        if (debug_flag[DEBUG_FLAG_TASK_CREATE])
            dbg_printf_raw("\ntask %d %s-%d queued ", task_no, extract_filename(cfile), line);
        return RET_OK;
    }

    stack_size = std::max(stack_size, IMMEDIATE_STACK_MIN);
    void *arg = reinterpret_cast<void *>(static_cast<uintptr_t>(task_no));
    THREAD_HANDLE h = cpucore < 0 ? __beginthreadex(nullptr, stack_size, task_entry, arg, flag,
                                                    nullptr, cfile, line)
                                  : __beginthreadcore(cpucore, nullptr, stack_size, task_entry, arg,
                                                      flag, nullptr, cfile, line);
    tcb[task_no].handle = h;
    if (h == 0) {
        if (cpucore < 0)
            plain_printf("\nGetLastError %ld %s %d", static_cast<long>(GetLastError()), cfile,
                         line);
        else
            plain_printf("\nGetLastError %ld %s  %d", static_cast<long>(GetLastError()), cfile,
                         line);
        return RET_NEM;
    }
    task_started(task_no, h, 80);
    return RET_OK;
}

RET_CODE _exec_task_create_ex(TASKHDL task_no, TASK_FUNCTION function, DWORD stack_size,
                              int priority, int status, int timer_period, USER_PTR user_ptr,
                              WORD info, BOOL dbgtask, const char *cfile, int line) {
    return (exec_task_create_ex2)(task_no, function, stack_size, -1, 0, priority, status,
                                  timer_period, user_ptr, info, dbgtask, FALSE, cfile, line);
}

RET_CODE exec_task_create_use_core(TASKHDL task_no, TASK_FUNCTION function, DWORD stack_size,
                                   int cpucore, int policy, int priority, int status,
                                   int timer_period, USER_PTR user_ptr, WORD info, BOOL dbgtask,
                                   const char *cfile, int line) {
    return (exec_task_create_ex2)(task_no, function, stack_size, cpucore, policy, priority, status,
                                  timer_period, user_ptr, info, dbgtask, TRUE, cfile, line);
}

void exec_task_thread_execute() {
    exec_task_create_state = ETC_RUNNING;
    while (exec_task_create_queue.start != NULL_LINK) {
        TASKHDL n = exec_task_create_queue.start;
        if (n >= NUM_TASKS) {
            report_error(ERR_FATAL, "");
            break;
        }
        create_queue_unlink(n);
        THREAD_OBJECT &obj = exec_task_create_array[n];
        if (debug_flag[DEBUG_FLAG_TASK_CREATE])
            dbg_printf_raw("\ntask %d %s-%d created ", n, extract_filename(obj.cfile), obj.line);
        DWORD stack_size = std::max(obj.stack_size, DEFERRED_STACK_MIN);
        THREAD_HANDLE h = __beginthreadex(nullptr, stack_size, task_entry,
                                          reinterpret_cast<void *>(static_cast<uintptr_t>(n)), 0,
                                          nullptr, obj.cfile, obj.line);
        tcb[n].handle = h;
        if (h == 0) {
            plain_printf("\nGetLastError %ld", static_cast<long>(GetLastError()));
            continue;
        }
        task_started(n, h, 100);
    }
    exec_task_create_state = ETC_DONE;
}

BOOL _exec_task_return(TASKHDL task_no, const char *cfile, int line) {
    if (task_no >= NUM_TASKS) {
        _report_error(ERR_SOFTWARE, "", cfile, line, FALSE, FALSE);
        return FALSE;
    }
    WIN32_TCB &t = tcb[task_no];
    // The release succeeds only when a deleter has taken the single count.
    if (!t.abort && !ReleaseSemaphore(t.wait, 1, nullptr))
        return FALSE;
    dbg_printf("\n%s-%d, thread exiting ", extract_filename(cfile), line);
    task_end(task_no, "\nThread %s exited ", "\n%sclosing thread handle", "_exec_task_return");
}

BOOL exec_task_end_asked(TASKHDL task_no) {
    if (task_no >= NUM_TASKS)
        return FALSE;
    EnterCriticalSection(&exec_cs);
    BOOL asked = deleter_waiting[task_no] || tcb[task_no].abort;
    LeaveCriticalSection(&exec_cs);
    return asked;
}

void _exec_task_terminate(TASKHDL task_no, const char *cfile, int line) {
    dbg_printf("\n%s-%d, thread exiting ", extract_filename(cfile), line);
    if (task_no >= NUM_TASKS) {
        report_error(ERR_FATAL, "");
        _endthreadex(0);
    }
    task_end(task_no, "\nThread %s exiting ", "\n%s closing thread handle", "_exec_task_terminate");
}

void _exec_task_delete(TASKHDL task_no, int line) {
    if (task_no >= NUM_TASKS) {
        _report_error(ERR_SOFTWARE, "", __FILE__, line, FALSE, FALSE);
        return;
    }
    WIN32_TCB &t = tcb[task_no];
    EnterCriticalSection(&exec_cs);
    // A task already ending (or gone) needs no deleter: its number is on its way back.
    bool wait_for_it = in_use(task_no) && !ending[task_no];
    if (wait_for_it)
        deleter_waiting[task_no] = TRUE;
    else
        deleted_given_back[task_no] = TRUE;
    THREAD_HANDLE thread = t.handle;
    LeaveCriticalSection(&exec_cs);
    if (!wait_for_it)
        return;
    WaitForSingleObject(t.wait, INFINITE);
    if (WaitForSingleObject(t.taskwait, TASK_EXIT_TIMEOUT) != WAIT_OBJECT_0) {
        char name[NAME_CHARS + 1] = {};
        EtsGetDebugName(thread, name, sizeof name);
        char text[256];
        MySnprintf(text, sizeof text, "Task exit timeout:%s ", extract_filename(name));
        _report_error(ERR_FATAL, text, __FILE__, line, FALSE, FALSE);
    }
    exec_task_report_remove(thread);
    EnterCriticalSection(&exec_cs);
    deleter_waiting[task_no] = FALSE;
    give_back_locked(task_no);
    deleted_given_back[task_no] = TRUE;
    LeaveCriticalSection(&exec_cs);
}

WORD exec_task_register(THREAD_HANDLE handle, const char *cfile, int line, WORD info) {
    TASKHDL n = number_take(cfile, line);
    if (n == NULL_TASK)
        return NULL_TASK;
    task_block_reset(n);
    tcb[n].handle = handle;
    _exec_task_report_setup(handle, cfile, line);
    char name[NAME_CHARS + 1];
    MySnprintf(name, sizeof name, "%s-%d-%d", extract_filename(cfile), line, info);
    EtsSetDebugName(handle, name);
    return n;
}

void exec_task_unregister(THREAD_HANDLE handle) {
    EnterCriticalSection(&exec_cs);
    // Only blocks in use count: a block given back keeps its last handle, which a later thread
    // may have been given.
    for (TASKHDL n = 0; n < NUM_TASKS; n++) {
        if (in_use(n) && tcb[n].handle == handle) {
            exec_task_report_remove(handle);
            give_back_locked(n);
            break;
        }
    }
    LeaveCriticalSection(&exec_cs);
}

void exec_task_stop(TASKHDL task_no) {
    if (task_no < NUM_TASKS)
        exec_task_report_remove(tcb[task_no].handle);
    Sleep(INFINITE);
}

void exec_task_protect(TASKHDL task_no) {
    if (task_no < NUM_TASKS)
        tcb[task_no].protect = TRUE;
}

void exec_task_system_abort() {
    for (WIN32_TCB &t : tcb) {
        if (!t.protect)
            t.abort = TRUE;
    }
}

BOOL exec_task_abort(TASKHDL task_no) {
    return task_no < NUM_TASKS ? tcb[task_no].abort.load() : FALSE;
}

void exec_task_priority_set(TASKHDL task_no, int winpri) {
    THREAD_HANDLE h = task_no < NUM_TASKS ? tcb[task_no].handle.load() : GetCurrentThreadId();
    if (h == 0 || !SetThreadPriority(h, winpri))
        report_error(ERR_SOFTWARE, "exec_task_pri");
}

THREAD_HANDLE exec_thread_handle(TASKHDL task_no) {
    if (task_no >= NUM_TASKS)
        throw_a_fatal(__FILE__, __LINE__);
    return tcb[task_no].handle;
}

DWORD exec_task_info_get(TASKHDL task_no, char *threadName, DWORD threadNameBufferSize) {
    if (task_no >= NUM_TASKS || tcb[task_no].handle == 0)
        return 0;
    EtsGetDebugName(tcb[task_no].handle, threadName, threadNameBufferSize);
    return static_cast<DWORD>(tcb[task_no].handle);
}
