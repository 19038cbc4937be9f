// Read-write semaphores over the port layer's recursive mutexes, with hold counts per thread
// and the lock-level check, and the reader-writer locks prepared at start-up.
#include "exec/rws.h"

#include <cstring>

#include "exec/ets.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "util/snprintf.h"

pthread_rwlock_t eval_rwlock;
pthread_rwlock_t dbgpage_rwlock;
pthread_rwlock_t sdvobj_rwlock;
pthread_rwlock_t rwlock[RWLOCK_COUNT];
pthread_rwlockattr_t rwlock_attr;

void rws_module_init() {
    memset(rws_thread_lock_level, 0, sizeof rws_thread_lock_level);
    memset(rws_lock_level_count, 0, sizeof rws_lock_level_count);
    pthread_rwlockattr_init(&rwlock_attr);
    pthread_rwlockattr_setkind_np(&rwlock_attr, PTHREAD_RWLOCK_PREFER_READER_NP);
    pthread_rwlock_init(&eval_rwlock, &rwlock_attr);
    pthread_rwlock_init(&dbgpage_rwlock, &rwlock_attr);
    pthread_rwlock_init(&sdvobj_rwlock, &rwlock_attr);
}

void rws_init(RW_SEMAPHORE *rws, const char *name, BYTE lock_level) {
    InitializeCriticalSection(&rws->csr, NULL_LOCK_LEVEL);
    rws->semaphore = CreateMutex(nullptr, FALSE, nullptr);
    if (rws->semaphore == 0)
        report_error(ERR_FATAL, "");
    rws->lock_level = lock_level;
    EtsSetCritSecDebugName(&rws->csr, name);
    EtsSetDebugName(rws->semaphore, name);
    memset(rws->read.threadlog, 0, sizeof rws->read.threadlog);
}

void rws_init2(RW_SEMAPHORE *rws, const char *name, int number, BYTE lock_level) {
    char full[20];
    MySnprintf(full, sizeof full, "%s%d", name, number);
    rws_init(rws, full, lock_level);
}

void rws_init3(RW_SEMAPHORE *rws, const char *name, int number, BYTE lock_level) {
    rws_init2(rws, name, number, lock_level);
    if (number >= 0 && number < RWLOCK_COUNT)
        pthread_rwlock_init(&rwlock[number], &rwlock_attr);
    else
        report_error(ERR_SOFTWARE, "rwlock number out of range");
}

void rws_uninit(RW_SEMAPHORE *rws) {
    DeleteCriticalSection(&rws->csr);
    CloseHandle(rws->semaphore);
}

// The bookkeeping comes before the wait: a thread that waits already counts as holding the
// semaphore and its level, so an order violation stops the program instead of deadlocking.
void _rws_lock(RW_SEMAPHORE *rws, const char *cfile, int line) {
    if (lock_level_error_detect) {
        DWORD thread = _GetCurrentThreadId(cfile, line);
        if (thread >= RWS_MAX_THREADS) {
            _report_error(ERR_FATAL, "Thread ID overflow", cfile, line, FALSE, FALSE);
        } else {
            rws->read.threadlog[thread]++; // the thread's own count: no other thread writes it
            if (rws->lock_level != NULL_LOCK_LEVEL)
                _rws_lock_check_ex(rws->lock_level, "locklvl cur=0x%02x new=0x%02x", cfile, line);
        }
    }
    // A wait for a lock is no idle wait: a thread stuck here stays visible to the task check.
    _exec_task_report(cfile, line);
    // A semaphore never made (or already closed) would let every caller in at once.
    if (__WaitForSingleObject(rws->semaphore, INFINITE, cfile, line) != WAIT_OBJECT_0)
        _report_error(ERR_FATAL, "rws lock: no such lock", cfile, line, FALSE, FALSE);
}

void _rws_lockw(RW_SEMAPHORE *rws, const char *cfile, int line) {
    _rws_lock(rws, cfile, line);
}

void _rws_unlock(RW_SEMAPHORE *rws, const char *cfile, int line) {
    if (lock_level_error_detect) {
        DWORD thread = _GetCurrentThreadId(cfile, line);
        if (thread >= RWS_MAX_THREADS)
            return (void)_report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
        bool held = rws->read.threadlog[thread] > 0;
        if (held)
            rws->read.threadlog[thread]--;
        if (!held)
            return (void)_report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
        if (rws->lock_level != NULL_LOCK_LEVEL)
            _rws_lock_uncheck(rws->lock_level, cfile, line);
    }
    if (!ReleaseMutex(rws->semaphore))
        _report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
}

void _rws_unlockw(RW_SEMAPHORE *rws, const char *cfile, int line) {
    _rws_unlock(rws, cfile, line);
}

BOOL rws_locked(RW_SEMAPHORE *rws) {
    DWORD thread = GetCurrentThreadId();
    if (thread >= RWS_MAX_THREADS)
        return report_error(ERR_FATAL, "");
    return rws->read.threadlog[thread] != 0;
}

void rws_check(RW_SEMAPHORE *, int) {}
