// Waiting for any one of several handle-table objects. A wait first polls its objects; when
// none is ready it links a wake-up of its own (a semaphore on its stack) onto every object of
// its set and sleeps on it; every signal of an object posts the wake-ups linked on it. Linking
// comes before the poll that precedes each sleep, so no signal between poll and sleep is lost.
// Sleepers are not drawn from a fixed pool: any number of threads may sleep at once. A signal
// of an object no wait sleeps on (nearly every release of a lock) takes no lock here: the list
// head is read atomically, behind a full fence that pairs with the one a wait passes between
// linking and polling, so either the signal sees the new link or the poll sees the signal.
// Owns the sleeper lists of the handle records and their lock cs_Win32Wait.
#include <errno.h>
#include <string.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "exec/report.h"
#include "log/logger.h"
#include "port/port_internal.h"
#include "port/tsan_sync.h"
#include "port/win32.h"

// One object of a sleeping wait's set: the link of the wait's wake-up into that object's list.
struct wait_link {
    sem_t *wake;
    WIN32_HANDLE *rec; // the object whose list holds the link; null once unlinked
    wait_link *prev;
    wait_link *next;
};

namespace {

constexpr int WAIT_SEMAPHORE_TIMEOUT = 110; // ETIMEDOUT, as the wait calls report it
constexpr DWORD LINKS_ON_STACK = 8;         // sets up to this size need no allocation

int wait_sleepers_now; // waits asleep (linked) now
pthread_mutex_t cs_Win32Wait = PTHREAD_MUTEX_INITIALIZER;

void pool_lock() {
    if (pthread_mutex_lock(&cs_Win32Wait) != 0)
        throw_a_fatal(__FILE__, __LINE__);
}

void pool_unlock() {
    if (pthread_mutex_unlock(&cs_Win32Wait) != 0)
        throw_a_fatal(__FILE__, __LINE__);
}

// 0 when posted before the deadline, 110 otherwise (a failure also prints a warning).
int Win32TimedWait(sem_t *wake, const struct timespec *deadline) {
    for (;;) {
        if (sem_clockwait(wake, CLOCK_MONOTONIC, deadline) == 0) {
            tsan_semaphore_taken(wake);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != ETIMEDOUT)
            dbg_printf("\nWarning: Win32TimedWait Error= %d", WAIT_SEMAPHORE_TIMEOUT);
        return WAIT_SEMAPHORE_TIMEOUT;
    }
}

int Win32InfiniteWait(sem_t *wake) {
    for (;;) {
        if (sem_wait(wake) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        dbg_printf("\nWarning: Win32InfiniteWait Error= %d", WAIT_SEMAPHORE_TIMEOUT);
        return WAIT_SEMAPHORE_TIMEOUT;
    }
}

void sleepers_post(WIN32_HANDLE *rec) {
    for (wait_link *link = rec->wait_sleepers; link != nullptr; link = link->next) {
        if (sem_post(link->wake) != 0)
            throw_a_fatal(__FILE__, __LINE__);
    }
}

// The list head, written under the lock and read by signals without it.
void head_store(WIN32_HANDLE *rec, wait_link *head) {
    std::atomic_ref<wait_link *>(rec->wait_sleepers).store(head, std::memory_order_relaxed);
}

void link_remove(wait_link *link) {
    WIN32_HANDLE *rec = link->rec;
    if (rec == nullptr)
        return; // the object was closed while the wait slept
    if (link->prev != nullptr)
        link->prev->next = link->next;
    else
        head_store(rec, link->next);
    if (link->next != nullptr)
        link->next->prev = link->prev;
    link->rec = nullptr;
    rec->sem_object_wait--;
    rec->sem_object_wait_ready = rec->sem_object_wait > 0 ? TRUE : FALSE;
}

// Links one wake-up onto every object of the set (links[i] for handles[i]).
void sleeper_link(const HANDLE *handles, DWORD count, wait_link *links, sem_t *wake) {
    pool_lock();
    for (DWORD i = 0; i < count; i++) {
        WIN32_HANDLE *rec = get_handle_info(handles[i]);
        wait_link &link = links[i];
        link.wake = wake;
        link.rec = rec;
        link.prev = nullptr;
        link.next = rec->wait_sleepers;
        if (link.next != nullptr)
            link.next->prev = &link;
        head_store(rec, &link);
        rec->sem_object_wait++;
        rec->sem_object_wait_ready = TRUE;
    }
    wait_sleepers_now++;
    pool_unlock();
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// After this no signal touches the wake-up any more.
void sleeper_unlink(DWORD count, wait_link *links) {
    pool_lock();
    for (DWORD i = 0; i < count; i++)
        link_remove(&links[i]);
    wait_sleepers_now--;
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

int Win32TimedWaitInUse() {
    pool_lock();
    int out = wait_sleepers_now;
    pool_unlock();
    return out;
}

void PostWaitObject(HANDLE handle) {
    WIN32_HANDLE *rec = get_handle_info(handle);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (std::atomic_ref<wait_link *>(rec->wait_sleepers).load(std::memory_order_relaxed) == nullptr)
        return;
    pool_lock();
    sleepers_post(rec);
    pool_unlock();
}

void wait_sleepers_release(WIN32_HANDLE *rec) {
    pool_lock();
    sleepers_post(rec);
    while (rec->wait_sleepers != nullptr)
        link_remove(rec->wait_sleepers);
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

    // The wake-up lives on this stack: it is unlinked under the lock before it goes away.
    sem_t wake;
    if (sem_init(&wake, 0, 0) != 0)
        throw_a_fatal(__FILE__, __LINE__);
    wait_link on_stack[LINKS_ON_STACK];
    std::unique_ptr<wait_link[]> on_heap;
    wait_link *links = on_stack;
    if (nCount > LINKS_ON_STACK) {
        on_heap = std::make_unique<wait_link[]>(nCount);
        links = on_heap.get();
    }
    sleeper_link(lpHandles, nCount, links, &wake);
    for (;;) {
        // Any signal from here on posts the wake-up, so a post missed by this poll still
        // ends the sleep below.
        taken = objects_poll(nCount, lpHandles);
        if (taken >= 0)
            break;
        int slept = dwMilliseconds == INFINITE ? Win32InfiniteWait(&wake)
                                               : Win32TimedWait(&wake, &deadline);
        if (slept != 0) {
            taken = objects_poll(nCount, lpHandles);
            break;
        }
    }
    sleeper_unlink(nCount, links);
    sem_destroy(&wake);
    return taken >= 0 ? static_cast<DWORD>(taken) : WAIT_TIMEOUT;
}
