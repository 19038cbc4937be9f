// Waiting for any one of several handle-table objects. A wait first polls its objects; when
// none is ready it takes a wait semaphore of its own from a pool of 256, registers it on
// every object of its set, and sleeps on it; every signal of an object posts the wait
// semaphores registered on it. Registration comes before the poll that precedes each sleep,
// so no signal between poll and sleep is lost, and each sleeper has its own wake-up.
// Owns the wait-semaphore pool and its lock cs_Win32Wait.
#include <errno.h>
#include <string.h>

#include <cstdio>

#include "exec/report.h"
#include "log/logger.h"
#include "port/port_internal.h"
#include "port/win32.h"

namespace {

constexpr int WAIT_SEMAPHORE_TIMEOUT = 110; // ETIMEDOUT, as the pool's calls report it

sem_t Win32TimedWaitCtrl[MAX_WIN32_WAIT_SEMAPHORE];
bool wait_semaphore_ready[MAX_WIN32_WAIT_SEMAPHORE]; // initialised and self-tested
uint32_t Win32TimedWaitfreelist[MAX_WIN32_WAIT_SEMAPHORE];
uint32_t Win32TimedWaittop;   // given-back indexes on the stack
uint32_t Win32TimedWaitfresh; // next never-used index
int wait_semaphores_out;
pthread_mutex_t cs_Win32Wait = PTHREAD_MUTEX_INITIALIZER;

void pool_lock() {
    if (pthread_mutex_lock(&cs_Win32Wait) != 0)
        throw_a_fatal(__FILE__, __LINE__);
}

void pool_unlock() {
    if (pthread_mutex_unlock(&cs_Win32Wait) != 0)
        throw_a_fatal(__FILE__, __LINE__);
}

void drain(int index) {
    while (sem_trywait(&Win32TimedWaitCtrl[index]) == 0) {
    }
}

// 0 when posted before the deadline, 110 otherwise (a failure also prints a warning).
int Win32TimedWait(int index, const struct timespec *deadline) {
    for (;;) {
        if (sem_clockwait(&Win32TimedWaitCtrl[index], CLOCK_MONOTONIC, deadline) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != ETIMEDOUT)
            dbg_printf("\nWarning: Win32TimedWait Error= %d", WAIT_SEMAPHORE_TIMEOUT);
        return WAIT_SEMAPHORE_TIMEOUT;
    }
}

int Win32InfiniteWait(int index) {
    for (;;) {
        if (sem_wait(&Win32TimedWaitCtrl[index]) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        dbg_printf("\nWarning: Win32InfiniteWait Error= %d", WAIT_SEMAPHORE_TIMEOUT);
        return WAIT_SEMAPHORE_TIMEOUT;
    }
}

// Hands out a wait semaphore with nothing pending. A semaphore used for the first time is
// self-tested (a 100 ms sleep must time out and leave nothing behind), outside every lock.
int Win32TimedWaitCreate(int *index) {
    pool_lock();
    uint32_t at;
    if (Win32TimedWaittop > 0)
        at = Win32TimedWaitfreelist[--Win32TimedWaittop];
    else if (Win32TimedWaitfresh < MAX_WIN32_WAIT_SEMAPHORE)
        at = Win32TimedWaitfresh++;
    else
        throw_a_fatal(__FILE__, __LINE__);
    bool fresh = !wait_semaphore_ready[at];
    if (fresh) {
        if (sem_init(&Win32TimedWaitCtrl[at], 0, 0) != 0)
            throw_a_fatal(__FILE__, __LINE__);
        wait_semaphore_ready[at] = true;
    }
    wait_semaphores_out++;
    pool_unlock();

    *index = static_cast<int>(at);
    if (fresh) {
        struct timespec deadline;
        getDelayTime(&deadline, 100);
        if (Win32TimedWait(*index, &deadline) != WAIT_SEMAPHORE_TIMEOUT)
            report_error(ERR_FATAL, "");
        int count = 0;
        if (sem_getvalue(&Win32TimedWaitCtrl[at], &count) != 0 || count != 0)
            throw_a_fatal(__FILE__, __LINE__);
    } else {
        drain(*index);
    }
    return 0;
}

// Gives a wait semaphore back to the pool; it stays initialised for its next user.
int Win32TimedWaitDestroy(int index) {
    pool_lock();
    if (Win32TimedWaittop < MAX_WIN32_WAIT_SEMAPHORE)
        Win32TimedWaitfreelist[Win32TimedWaittop++] = static_cast<uint32_t>(index);
    wait_semaphores_out--;
    pool_unlock();
    return 0;
}

void sleepers_post(WIN32_HANDLE *rec) {
    for (int word = 0; word < 4; word++) {
        uint64_t bits = rec->wait_sleepers[word];
        while (bits != 0) {
            int bit = __builtin_ctzll(bits);
            bits &= bits - 1;
            if (sem_post(&Win32TimedWaitCtrl[word * 64 + bit]) != 0)
                throw_a_fatal(__FILE__, __LINE__);
        }
    }
}

void sleeper_register(const HANDLE *handles, DWORD count, int index, bool on) {
    uint64_t mask = 1ull << (index % 64);
    pool_lock();
    for (DWORD i = 0; i < count; i++) {
        WIN32_HANDLE *rec = get_handle_info(handles[i]);
        uint64_t &word = rec->wait_sleepers[index / 64];
        bool was_on = (word & mask) != 0;
        if (on && !was_on) {
            word |= mask;
            rec->sem_object_wait++;
        } else if (!on && was_on) {
            word &= ~mask;
            rec->sem_object_wait--;
        }
        rec->sem_object_wait_ready = rec->sem_object_wait > 0 ? TRUE : FALSE;
    }
    pool_unlock();
}

// Takes the object when it can be taken now: a semaphore unit, a signalled event (reset
// when auto-reset) or a free mutex (the caller then owns it).
bool object_take(HANDLE handle) {
    WIN32_HANDLE *rec = get_handle_info(handle);
    switch (rec->object_type) {
    case W32OT_SEMAPHORE:
        return sem_trywait(&rec->sem) == 0;
    case W32OT_EVENT: {
        // A blocking lock: the event's mutex is only ever held for a moment, and skipping a
        // busy one could leave a signalled manual-reset event unseen.
        if (pthread_mutex_lock(&rec->mutex) != 0)
            return false;
        bool signalled = rec->cond_state != 0;
        if (signalled && !rec->manual_reset)
            rec->cond_state = 0;
        return pthread_mutex_unlock(&rec->mutex) == 0 && signalled;
    }
    case W32OT_MUTEX:
        return pthread_mutex_trylock(&rec->mutex) == 0;
    default:
        return false;
    }
}

// The lowest index whose object could be taken, or -1.
int objects_poll(DWORD count, const HANDLE *handles) {
    for (DWORD i = 0; i < count; i++) {
        if (object_take(handles[i]))
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

void Win32TimedWaitInit() {
    pool_lock();
    Win32TimedWaittop = 0;
    Win32TimedWaitfresh = 0;
    wait_semaphores_out = 0;
    pool_unlock();
}

int Win32TimedWaitInUse() {
    pool_lock();
    int out = wait_semaphores_out;
    pool_unlock();
    return out;
}

void PostWaitObject(HANDLE handle) {
    WIN32_HANDLE *rec = get_handle_info(handle);
    pool_lock();
    sleepers_post(rec);
    pool_unlock();
}

void wait_sleepers_release(WIN32_HANDLE *rec) {
    pool_lock();
    sleepers_post(rec);
    memset(rec->wait_sleepers, 0, sizeof(rec->wait_sleepers));
    rec->sem_object_wait = 0;
    rec->sem_object_wait_ready = FALSE;
    pool_unlock();
}

DWORD ___WaitForMultipletimedObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                                     DWORD dwMilliseconds, BOOL, const char *cfile, int line) {
    if (bWaitAll)
        throw_a_fatal(cfile, line);
    if (nCount == 0)
        return WAIT_FAILED;
    struct timespec deadline;
    if (dwMilliseconds != INFINITE)
        getDelayTime(&deadline, dwMilliseconds);

    int taken = objects_poll(nCount, lpHandles);
    if (taken >= 0 || dwMilliseconds == 0)
        return taken >= 0 ? static_cast<DWORD>(taken) : WAIT_TIMEOUT;

    int index;
    Win32TimedWaitCreate(&index);
    sleeper_register(lpHandles, nCount, index, true);
    for (;;) {
        // Any signal from here on posts our semaphore, so a post missed by this poll still
        // ends the sleep below.
        taken = objects_poll(nCount, lpHandles);
        if (taken >= 0)
            break;
        int slept = dwMilliseconds == INFINITE ? Win32InfiniteWait(index)
                                               : Win32TimedWait(index, &deadline);
        if (slept != 0) {
            taken = objects_poll(nCount, lpHandles);
            break;
        }
    }
    sleeper_register(lpHandles, nCount, index, false);
    Win32TimedWaitDestroy(index);
    return taken >= 0 ? static_cast<DWORD>(taken) : WAIT_TIMEOUT;
}
