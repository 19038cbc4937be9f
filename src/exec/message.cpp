// Task messages over the message store: sending (with expiry of old messages and the
// no-duplicate mode), pending with time-outs and extra handles, waking, and the queue set-up.
// Every queue change happens under msg_cs; the wake flag is atomic, so a wake is never lost.
// A message semaphore is posted, made and closed only under msg_cs, so no post ever lands on
// a closed semaphore, nor on another object that was given its handle.
#include "exec/message.h"

#include <cstring>

#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "log/debugflags.h"
#include "util/snprintf.h"

int32_t exec_message_expiry_time = 30000;

namespace {

constexpr int DEBUG_FLAG_MSG_EXPIRY = 0x8A;
constexpr int PEND_PASSES = 100;

void semaphore_close(HANDLE *sem) {
    if (!CloseHandle(*sem))
        report_error(ERR_SOFTWARE, "");
    *sem = 0;
}

// Caller holds msg_cs: the owner may be closing or making its queue meanwhile.
bool has_queue(TASKHDL task_no) {
    return task_no < NUM_TASKS && tcb[task_no].message_handle != 0;
}

void count_down(WIN32_TCB &t) {
    if (t.message_count > 0)
        t.message_count--;
}

// Caller holds msg_cs.
void semaphore_post(HANDLE sem) {
    // A release while already signalled leaves one signal: the queue holds the count.
    if (sem != 0)
        ReleaseSemaphore(sem, 1, nullptr);
}

// Whether element end of a queue holds the same message (the no-duplicate test).
bool end_holds(WORD end, WORD type, const void *message, WORD message_length) {
    if (end == NULL_QUEUE_INDEX)
        return false;
    WORD end_type = 0;
    BYTE end_body[MAX_MESSAGE_LENGTH] = {};
    exec_msg_store.forward(&end_type, end_body, message_length, end);
    return end_type == type &&
           (message == nullptr || memcmp(end_body, message, message_length) == 0);
}

} // namespace

void exec_message_setup(TASKHDL task_no, BOOL setup) {
    if (task_no >= NUM_TASKS)
        return;
    WIN32_TCB &t = tcb[task_no];
    EnterCriticalSection(&msg_cs);
    if (setup && t.message_handle == 0)
        t.message_handle = exec_semaphore_make(0);
    else if (!setup && t.message_handle != 0)
        semaphore_close(&t.message_handle);
    LeaveCriticalSection(&msg_cs);
}

void exec_message_setup_ex2(TASKHDL task_no, BOOL setup, BOOL nodup, int32_t timeout) {
    if (task_no >= NUM_TASKS)
        return;
    WIN32_TCB &t = tcb[task_no];
    EnterCriticalSection(&msg_cs);
    if (setup) {
        if (t.message_handle == 0) {
            t.message_handle = exec_semaphore_make(0);
            t.message_nodup = nodup;
        }
        t.message_timeout = timeout;
    } else {
        if (t.message_handle != 0)
            semaphore_close(&t.message_handle);
        t.message_timeout = 0;
    }
    LeaveCriticalSection(&msg_cs);
}

void exec_message_setup_ex(TASKHDL task_no, BOOL setup, BOOL nodup) {
    exec_message_setup_ex2(task_no, setup, nodup, exec_message_expiry_time);
}

WORD _exec_message_send(TASKHDL task_no, WORD type, const void *message, WORD message_length,
                        const char *cfile, int line) {
    if (message_length > MAX_MESSAGE_LENGTH) {
        _report_error(ERR_SOFTWARE, "Message longer than 240 bytes not sent", cfile, line, FALSE,
                      FALSE);
        return NULL_QUEUE_INDEX;
    }
    if (task_no >= NUM_TASKS) {
        _report_error(ERR_SOFTWARE, "Inter-task message to uninit'd task skipped", cfile, line,
                      FALSE, FALSE);
        return NULL_QUEUE_INDEX;
    }
    WIN32_TCB &t = tcb[task_no];
    QUEUE_START &q = t.message_queue;
    EnterCriticalSection(&msg_cs);
    if (!has_queue(task_no)) {
        LeaveCriticalSection(&msg_cs);
        _report_error(ERR_SOFTWARE, "Inter-task message to uninit'd task skipped", cfile, line,
                      FALSE, FALSE);
        return NULL_QUEUE_INDEX;
    }

    // At most one old message goes per send, so a send never costs more than one removal.
    if (t.message_timeout > 0 && q.start != NULL_QUEUE_INDEX) {
        WORD old_type;
        BYTE old_body[1];
        if (exec_msg_store.expire(&old_type, old_body, 0, q.start, &q.start, &q.end,
                                  t.message_timeout)) {
            count_down(t);
            if (debug_flag[DEBUG_FLAG_MSG_EXPIRY])
                _report_error(ERR_WARNING, "Expired message dropped from queue", cfile, line, FALSE,
                              FALSE);
        }
    }

    // A repeat of the end message is dropped and counts as delivered. A message the pool
    // refuses is not delivered: the caller is told, and the receiver is not signalled.
    if (!t.message_nodup || !end_holds(q.end, type, message, message_length)) {
        if (!exec_msg_store.after(type, message, message_length, q.end, &q.start, &q.end, cfile,
                                  line)) {
            LeaveCriticalSection(&msg_cs);
            return NULL_QUEUE_INDEX;
        }
        t.message_count++;
        if (t.message_count > EXEC_MSG_OVERFLOW && t.message_nodup) {
            report_error(ERR_INFO, "");
        } else if (t.message_count > EXEC_MSG_OVERFLOW) {
            char name[81] = {};
            EtsGetDebugName(GetCurrentThreadId(), name, sizeof name);
            char text[128];
            MySnprintf(text, sizeof text, "ExecMsgQue overflow %s ", name);
            _report_error(ERR_SOFTWARE, text, cfile, __LINE__, FALSE, FALSE);
        }
    }
    WORD end = q.end;
    semaphore_post(t.message_handle);
    LeaveCriticalSection(&msg_cs);
    return end;
}

WORD _exec_message_send_dword(TASKHDL task_no, WORD type, DWORD n, const char *cfile, int line) {
    BYTE body[sizeof n];
    memcpy(body, &n, sizeof n);
    return _exec_message_send(task_no, type, body, sizeof body, cfile, line);
}

RET_CODE exec_message_pend2(TASKHDL task_no, WORD *type, void *message, WORD message_length,
                            int32_t timeout, int32_t *elapsed, int event_count, HANDLE *event) {
    const bool polling = timeout == -1;
    const DWORD wait_ms = timeout == 0 ? INFINITE : static_cast<DWORD>(timeout);
    exec_task_wait_mark idle(polling ? 0 : wait_ms);
    exec_task_report();
    exec_task_debug_count(6);
    if (message_length > MAX_MESSAGE_LENGTH)
        message_length = MAX_MESSAGE_LENGTH;
    int32_t start = 0;
    exec_elapsed_time(&start);

    int result = -1;
    for (int pass = 0; pass < PEND_PASSES && result < 0; pass++) {
        if (task_no >= NUM_TASKS) {
            report_error(ERR_FATAL, "");
            result = EXEC_RET_MAILBOX_INVALID;
            break;
        }
        WIN32_TCB &t = tcb[task_no];
        QUEUE_START &q = t.message_queue;
        EnterCriticalSection(&msg_cs);
        if (!has_queue(task_no)) {
            LeaveCriticalSection(&msg_cs);
            report_error(ERR_FATAL, "");
            result = EXEC_RET_MAILBOX_INVALID;
            break;
        }
        bool taken = false;
        if (q.start != NULL_QUEUE_INDEX) {
            WORD taken_type = 0;
            taken = exec_msg_store.unqueue(&taken_type, message, message_length, q.start, &q.start,
                                           &q.end, __FILE__, __LINE__);
            if (taken) {
                count_down(t);
                if (type != nullptr)
                    *type = taken_type;
                result = EXEC_RET_MAILBOX_FULL;
            }
        }
        // A taken message wins over a wake, which is consumed all the same.
        if (t.message_flag.exchange(FALSE) && !taken)
            result = EXEC_RET_MAILBOX_FLAGGED;
        if (q.start != NULL_QUEUE_INDEX)
            ReleaseSemaphore(t.message_handle, 1, nullptr);
        HANDLE sem = t.message_handle;
        LeaveCriticalSection(&msg_cs);
        if (result >= 0)
            break;

        if (polling) {
            result = EXEC_RET_MAILBOX_EMPTY;
        } else if (event_count > 0) {
            if (event_count > EXEC_MAX_EVENT) {
                report_error(ERR_FATAL, "");
                break;
            }
            event[event_count] = sem;
            DWORD got =
                WaitForMultipleObjects(static_cast<DWORD>(event_count + 1), event, FALSE, wait_ms);
            if (got == WAIT_TIMEOUT)
                result = EXEC_RET_TIMEOUT;
            else if (got < static_cast<DWORD>(event_count))
                result = EXEC_RET_EVENT_0 + static_cast<int>(got);
            else if (got != static_cast<DWORD>(event_count))
                report_error(ERR_FATAL, "");
        } else if (WaitForSingleObject(sem, wait_ms) == WAIT_TIMEOUT) {
            result = EXEC_RET_TIMEOUT;
        }
    }
    if (result < 0)
        result = RET_OK;
    if (elapsed != nullptr)
        *elapsed = exec_elapsed_time(&start);
    exec_task_debug_count(7);
    return static_cast<RET_CODE>(result);
}

RET_CODE exec_message_pend(TASKHDL task_no, WORD *type, void *message, WORD message_length,
                           int32_t timeout, int32_t *elapsed) {
    return exec_message_pend2(task_no, type, message, message_length, timeout, elapsed, 0, nullptr);
}

void exec_message_wake(TASKHDL task_no) {
    if (task_no >= NUM_TASKS)
        return;
    WIN32_TCB &t = tcb[task_no];
    // The flag is set before the signal, so the pend that the signal wakes sees it.
    t.message_flag.store(TRUE);
    EnterCriticalSection(&msg_cs);
    semaphore_post(t.message_handle);
    LeaveCriticalSection(&msg_cs);
}

void exec_message_queue_clear(TASKHDL task_no) {
    if (task_no >= NUM_TASKS)
        return;
    WIN32_TCB &t = tcb[task_no];
    QUEUE_START &q = t.message_queue;
    EnterCriticalSection(&msg_cs);
    while (q.start != NULL_QUEUE_INDEX) {
        WORD type;
        BYTE body[1];
        if (!exec_msg_store.unqueue(&type, body, 0, q.start, &q.start, &q.end, __FILE__, __LINE__))
            break;
    }
    q = {NULL_QUEUE_INDEX, NULL_QUEUE_INDEX};
    t.message_count = 0;
    t.message_nodup = FALSE;
    t.message_flag = FALSE;
    t.message_timeout = 0;
    if (t.message_handle != 0)
        semaphore_close(&t.message_handle);
    LeaveCriticalSection(&msg_cs);
}
