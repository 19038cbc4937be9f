// Mailboxes, the task delay, elapsed time and down-counters, the activity-recording waits and
// the logged allocation routines. Every wait here records activity first, so a task that waits
// regularly counts as alive.
#include "exec/mailbox.h"

#include <cstdlib>
#include <cstring>

#include "exec/ets.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/parse.h"

long (*get_memory_size_hook)() = [] { return 0L; };

namespace {

constexpr int DEBUG_FLAG_ALLOC = 0x32;

RET_CODE mailbox_make(MAILBOX *mailbox, LONG max_count) {
    mailbox->handle = CreateSemaphore(nullptr, 0, max_count, nullptr);
    if (mailbox->handle == 0)
        report_error(ERR_FATAL, "");
    InitializeRawCriticalSection(&mailbox->cs, 0, FALSE);
    return RET_OK;
}

RET_CODE mailbox_wait(MAILBOX_DATA *data, MAILBOX *mailbox, DWORD timeout) {
    DWORD got = WaitForSingleObject(mailbox->handle, timeout == 0 ? INFINITE : timeout);
    if (data != nullptr) {
        EnterRawCriticalSection(&mailbox->cs);
        *data = mailbox->data;
        LeaveRawCriticalSection(&mailbox->cs);
    }
    return got == WAIT_TIMEOUT ? EXEC_RET_TIMEOUT : RET_OK;
}

// The doubled tick: the tick times two, cut to 32 bits.
int32_t gtick_now() {
    return static_cast<int32_t>(read_timer_tick() * 2u);
}

LONG elapsed_from(int32_t now, int32_t stored) {
    int32_t d = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(stored));
    if (d < 0)
        d &= 0x7FFFFFFF;
    return d / 2;
}

void alloc_log(const char *operation, const char *filename, int line, size_t size) {
    if (!debug_flag[DEBUG_FLAG_ALLOC])
        return;
    char name[81] = {};
    EtsGetDebugName(GetCurrentThreadId(), name, sizeof name);
    dbf_printf("\n%8s: %15s-%05d sz=%04ld mem=%ld thid=%s ", operation, extract_filename(filename),
               line, static_cast<long>(size), get_memory_size_hook(), name);
}

} // namespace

RET_CODE exec_mailbox_setup(MAILBOX *mailbox) {
    return mailbox_make(mailbox, 1);
}

RET_CODE exec_mailbox_setup2(MAILBOX *mailbox, LONG max_count) {
    return mailbox_make(mailbox, max_count);
}

void exec_mailbox_set_name(MAILBOX *mailbox, const char *name) {
    if (mailbox->handle != 0)
        EtsSetDebugName(mailbox->handle, name);
}

RET_CODE exec_mailbox_pend(MAILBOX_DATA *data, MAILBOX *mailbox, DWORD timeout) {
    exec_task_wait_mark idle(timeout == 0 ? INFINITE : timeout);
    exec_task_report();
    exec_task_debug_count(0);
    RET_CODE result = mailbox_wait(data, mailbox, timeout);
    exec_task_debug_count(1);
    return result;
}

RET_CODE exec_mailbox_pend2(MAILBOX_DATA *data, MAILBOX *mailbox, DWORD timeout, int32_t *elapsed) {
    exec_task_wait_mark idle(timeout == 0 ? INFINITE : timeout);
    exec_task_report();
    exec_task_debug_count(2);
    int32_t start = gtick_now();
    RET_CODE result = mailbox_wait(data, mailbox, timeout);
    if (elapsed != nullptr)
        *elapsed = elapsed_from(gtick_now(), start);
    exec_task_debug_count(3);
    return result;
}

RET_CODE exec_mailbox_post(const MAILBOX_DATA *data, MAILBOX *mailbox) {
    EnterRawCriticalSection(&mailbox->cs);
    mailbox->data = *data;
    LeaveRawCriticalSection(&mailbox->cs);
    // Already signalled to the maximum: the release fails and the new datum waits alone.
    ReleaseSemaphore(mailbox->handle, 1, nullptr);
    return RET_OK;
}

RET_CODE exec_mailbox_delete(MAILBOX *mailbox) {
    if (!CloseHandle(mailbox->handle))
        report_error(ERR_SOFTWARE, "");
    mailbox->handle = 0;
    DeleteRawCriticalSection(&mailbox->cs);
    return RET_OK;
}

RET_CODE exec_task_delay(TASKHDL task_no, DWORD timeout) {
    exec_task_wait_mark idle(timeout);
    exec_task_report();
    if (task_no != 0)
        report_error(ERR_FATAL, "");
    exec_task_debug_count(10);
    Sleep(timeout);
    exec_task_debug_count(11);
    return RET_OK;
}

LONG exec_elapsed_time(int32_t *gtick) {
    int32_t now = gtick_now();
    LONG elapsed = elapsed_from(now, *gtick);
    *gtick = now;
    return elapsed;
}

LONG exec_elapsed_time_int(const int32_t *gtick) {
    return elapsed_from(gtick_now(), *gtick);
}

LONG exec_elapsed_check(int32_t gtick) {
    return elapsed_from(gtick_now(), gtick);
}

int64_t exec_tick_compare(DWORD ms) {
    int64_t now = static_cast<uint32_t>(read_timer_tick() * 2u);
    return (now - static_cast<int64_t>(ms) * 2) / 2;
}

void exec_downcount_set(int32_t *gtick, int32_t *counter, int32_t value) {
    EnterCriticalSection(&exec_cs);
    *counter = value;
    *gtick = gtick_now();
    LeaveCriticalSection(&exec_cs);
}

BOOL exec_downcount_check_ex(int32_t *gtick, int32_t *counter, int32_t value) {
    EnterCriticalSection(&exec_cs);
    LONG elapsed = exec_elapsed_time(gtick);
    BOOL running = TRUE;
    if (*counter >= 1) {
        *counter -= elapsed;
        if (*counter <= 0) {
            *counter = value;
            running = FALSE;
        }
    }
    LeaveCriticalSection(&exec_cs);
    return running;
}

DWORD _WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds, const char *cfile, int line) {
    exec_task_wait_mark idle(dwMilliseconds);
    _exec_task_report(cfile, line);
    return __WaitForSingleObject(hHandle, dwMilliseconds, cfile, line);
}

DWORD ___WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                                DWORD dwMilliseconds, BOOL use_debug, const char *cfile, int line) {
    exec_task_wait_mark idle(dwMilliseconds);
    _exec_task_report(cfile, line);
    if (nCount == 0) {
        _report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
        return 0;
    }
    if (nCount == 1)
        return __WaitForSingleObject(lpHandles[0], dwMilliseconds, cfile, line);
    return ___WaitForMultipletimedObjects(nCount, lpHandles, bWaitAll, dwMilliseconds, use_debug,
                                          cfile, line);
}

DWORD _WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                              DWORD dwMilliseconds, const char *cfile, int line) {
    return ___WaitForMultipleObjects(nCount, lpHandles, bWaitAll, dwMilliseconds, FALSE, cfile,
                                     line);
}

void *dbg_exec_alloc(size_t size, const char *filename, int line) {
    EnterCriticalSection(&cs_alloc);
    void *p = malloc(size);
    LeaveCriticalSection(&cs_alloc);
    alloc_log("alloc", filename, line, size);
    return p;
}

void *dbg_exec_halloc(size_t count, size_t size, const char *filename, int line) {
    EnterCriticalSection(&cs_alloc);
    void *p = calloc(count, size);
    LeaveCriticalSection(&cs_alloc);
    alloc_log("halloc", filename, line, size);
    return p;
}

void *dbg_exec_realloc(void *ptr, size_t size, const char *filename, int line) {
    EnterCriticalSection(&cs_alloc);
    void *p = realloc(ptr, size);
    LeaveCriticalSection(&cs_alloc);
    alloc_log("realloc", filename, line, size);
    return p;
}

void dbg_exec_free(void *ptr, const char *filename, int line) {
    EnterCriticalSection(&cs_alloc);
    free(ptr);
    LeaveCriticalSection(&cs_alloc);
    if (!debug_flag[DEBUG_FLAG_ALLOC])
        return;
    char name[81] = {};
    EtsGetDebugName(GetCurrentThreadId(), name, sizeof name);
    dbf_printf("\n%8s: %15s-%05d thid=%s ", "free ", extract_filename(filename), line, name);
}
