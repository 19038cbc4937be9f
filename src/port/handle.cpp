// The process-wide handle table and its synchronisation objects: mutexes, semaphores and
// events named by a HANDLE, with their single-object waits. Owns the table, its lock and the
// two free lists (thread handles 1-2047, general handles from 2048). Records are made in
// fixed chunks when a handle in the chunk is first needed, so a process pays only for the
// handles it uses, and a record never moves once made.
#include <errno.h>
#include <string.h>

#include <atomic>
#include <cstdio>

#include "exec/report.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/port_internal.h"
#include "port/tsan_sync.h"
#include "port/win32.h"


namespace {

constexpr uint32_t CHUNK_RECORDS = 1024;
constexpr uint32_t CHUNK_COUNT = MAX_WIN32HDL / CHUNK_RECORDS;

std::atomic<WIN32_HANDLE *> chunks[CHUNK_COUNT];
pthread_mutex_t chunk_mutex = PTHREAD_MUTEX_INITIALIZER;
WIN32_HANDLE beyond_table; // answered for a handle past the table, after the fatal report

// A free list that hands handles out lowest first and a given-back handle next: the
// given-back ones are a stack, the never-used ones a counter.
struct free_list {
    uint32_t size;
    uint32_t fresh;  // next never-used handle
    uint32_t top;    // entries on the stack
    uint32_t *stack; // size entries
    bool pop(uint32_t *handle) {
        if (top > 0) {
            *handle = stack[--top];
            return true;
        }
        if (fresh < size) {
            *handle = fresh++;
            return true;
        }
        return false;
    }
    void push(uint32_t handle) {
        if (top < size)
            stack[top++] = handle;
    }
};

uint32_t general_stack[MAX_WIN32HDL];
uint32_t thread_stack[MAX_THREAD_ID];
free_list Win32Hdlfreelist = {MAX_WIN32HDL, 0, 0, general_stack};
free_list Win32ThreadIDfreelist = {MAX_THREAD_ID, 0, 0, thread_stack};

pthread_mutex_t cs_handle = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
int32_t w32lock_count;
bool port_initialised;

void record_free_init(WIN32_HANDLE *rec) {
    memset(rec, 0, sizeof(*rec));
    rec->object_type = W32OT_NULL;
    rec->cfile = "";
}

WIN32_HANDLE *chunk_make(uint32_t index) {
    pthread_mutex_lock(&chunk_mutex);
    WIN32_HANDLE *chunk = chunks[index].load(std::memory_order_acquire);
    if (chunk == nullptr) {
        chunk = new WIN32_HANDLE[CHUNK_RECORDS];
        for (uint32_t i = 0; i < CHUNK_RECORDS; i++)
            record_free_init(&chunk[i]);
        chunks[index].store(chunk, std::memory_order_release);
    }
    pthread_mutex_unlock(&chunk_mutex);
    return chunk;
}

} // namespace

WIN32_HANDLE *get_handle_info(HANDLE handle) {
    if (handle >= MAX_WIN32HDL) {
        report_error(ERR_FATAL, "");
        return &beyond_table;
    }
    uint32_t index = static_cast<uint32_t>(handle / CHUNK_RECORDS);
    WIN32_HANDLE *chunk = chunks[index].load(std::memory_order_acquire);
    if (chunk == nullptr)
        chunk = chunk_make(index);
    return &chunk[handle % CHUNK_RECORDS];
}

void win32_lock() {
    if (pthread_mutex_lock(&cs_handle) != 0)
        throw_a_fatal(__FILE__, __LINE__);
    w32lock_count++;
}

void win32_unlock() {
    if (w32lock_count <= 0)
        throw_a_fatal(__FILE__, __LINE__);
    w32lock_count--;
    if (pthread_mutex_unlock(&cs_handle) != 0)
        throw_a_fatal(__FILE__, __LINE__);
}

void Win32Function_init() {
    if (port_initialised)
        return;
    port_initialised = true;
    // Thread handle 0 and general handles 0-2047 are never handed out: general handles
    // begin where thread handles end.
    uint32_t handle = 1;
    if (!Win32ThreadIDfreelist.pop(&handle) || handle != 0)
        throw_a_fatal(__FILE__, __LINE__);
    for (uint32_t i = 0; i < MAX_THREAD_ID; i++) {
        if (!Win32Hdlfreelist.pop(&handle) || handle != i)
            throw_a_fatal(__FILE__, __LINE__);
    }
    filelist_init();
    pthread_table_init();
}

HANDLE _make_handle(BOOL thread, const char *, int) {
    win32_lock();
    uint32_t handle = 0;
    if (thread) {
        if (!Win32ThreadIDfreelist.pop(&handle) || handle == 0)
            throw_a_fatal(__FILE__, __LINE__);
    } else {
        if (!Win32Hdlfreelist.pop(&handle) || handle < MAX_THREAD_ID)
            throw_a_fatal(__FILE__, __LINE__);
    }
    WIN32_HANDLE *rec = get_handle_info(handle);
    rec->sem_object_wait_ready = FALSE;
    rec->sem_object_wait = 0;
    rec->wait_sleepers = nullptr;
    win32_unlock();
    return handle;
}

HANDLE thread_handle_try_make() {
    win32_lock();
    uint32_t handle = 0;
    if (!Win32ThreadIDfreelist.pop(&handle))
        handle = 0;
    win32_unlock();
    return handle;
}

void destroy_handle(HANDLE handle) {
    // Waits still linked onto the record are woken and unlinked first, whatever the object: a
    // link left behind would later edit the sleeper list of the handle's next holder.
    wait_sleepers_release(get_handle_info(handle));
    win32_lock();
    WIN32_HANDLE *rec = get_handle_info(handle);
    if (rec->object_type == W32OT_THREAD) {
        if (handle >= MAX_THREAD_ID)
            throw_a_fatal(__FILE__, __LINE__);
        rws_thread_lock_clear(static_cast<DWORD>(handle));
        Win32ThreadIDfreelist.push(static_cast<uint32_t>(handle));
    } else {
        if (handle < MAX_THREAD_ID)
            throw_a_fatal(__FILE__, __LINE__);
        Win32Hdlfreelist.push(static_cast<uint32_t>(handle));
    }
    memset(rec, 0, sizeof(*rec));
    rec->object_type = W32OT_RESERVED;
    rec->cfile = "";
    win32_unlock();
}

HANDLE _CreateMutex(void *, BOOL bInitialOwner, const char *, const char *cfile, int line) {
    HANDLE handle = _make_handle(FALSE, cfile, line);
    WIN32_HANDLE *rec = get_handle_info(handle);
    rec->object_type = W32OT_MUTEX;
    rec->cfile = cfile;
    rec->line = line;
    int err = pthread_mutexattr_init(&rec->mutex_attr);
    if (err == 0)
        err = pthread_mutexattr_settype(&rec->mutex_attr, PTHREAD_MUTEX_RECURSIVE);
    if (err == 0)
        err = pthread_mutex_init(&rec->mutex, &rec->mutex_attr);
    if (err != 0) {
        dbg_printf("CreateMutex error:No.%d error:%s", static_cast<int>(handle), strerror(err));
        dbg_printf("%s(%d)-%s\n", __FILE__, __LINE__, __func__);
        return 0;
    }
    if (bInitialOwner)
        pthread_mutex_lock(&rec->mutex);
    return handle;
}

// The release calls check the kind of object first: a handle that is not (or no longer) of
// that kind must not unlock, post or signal whatever its record holds.
BOOL ReleaseMutex(HANDLE handle) {
    WIN32_HANDLE *rec = get_handle_info(handle);
    if (rec->object_type != W32OT_MUTEX || pthread_mutex_unlock(&rec->mutex) != 0)
        return FALSE;
    PostWaitObject(handle);
    return TRUE;
}

HANDLE _CreateSemaphore(void *, LONG lInitialCount, LONG lMaximumCount, const char *,
                        const char *cfile, int line) {
    HANDLE handle = _make_handle(FALSE, cfile, line);
    WIN32_HANDLE *rec = get_handle_info(handle);
    rec->sem_maximum = lMaximumCount;
    rec->object_type = W32OT_SEMAPHORE;
    rec->cfile = cfile;
    rec->line = line;
    // The record's mutex makes the compare with the maximum and the post one step.
    pthread_mutex_init(&rec->mutex, nullptr);
    if (lInitialCount < 0 || sem_init(&rec->sem, 0, static_cast<unsigned>(lInitialCount)) != 0) {
        int err = lInitialCount < 0 ? EINVAL : errno;
        dbg_printf("\n%s(%d)-%s", __FILE__, __LINE__, __func__);
        dbg_printf("\nCreateSemaphore error:No.%d error:%s", static_cast<int>(handle),
                   strerror(err));
        return 0;
    }
    return handle;
}

BOOL ReleaseSemaphore(HANDLE handle, LONG, LONG *) {
    WIN32_HANDLE *rec = get_handle_info(handle);
    if (rec->object_type != W32OT_SEMAPHORE)
        return FALSE;
    int value = 0;
    pthread_mutex_lock(&rec->mutex);
    bool posted = sem_getvalue(&rec->sem, &value) == 0 && value < rec->sem_maximum &&
                  sem_post(&rec->sem) == 0;
    pthread_mutex_unlock(&rec->mutex);
    if (!posted)
        return FALSE;
    PostWaitObject(handle);
    return TRUE;
}

HANDLE _CreateEvent(void *, BOOL bManualReset, BOOL bInitialState, const char *, const char *cfile,
                    int line) {
    HANDLE handle = _make_handle(FALSE, cfile, line);
    WIN32_HANDLE *rec = get_handle_info(handle);
    rec->manual_reset = bManualReset != 0;
    rec->object_type = W32OT_EVENT;
    rec->cfile = cfile;
    rec->line = line;
    rec->cond_state = 0;
    // The condition runs on the monotonic clock so that setting the time of day never
    // stretches or cuts a wait.
    pthread_condattr_t cattr;
    pthread_condattr_init(&cattr);
    pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
    int err = pthread_cond_init(&rec->event_cond, &cattr);
    pthread_condattr_destroy(&cattr);
    if (err != 0 || pthread_mutex_init(&rec->mutex, nullptr) != 0)
        return 0;
    if (bInitialState) {
        pthread_mutex_lock(&rec->mutex);
        pthread_cond_broadcast(&rec->event_cond);
        rec->cond_state = 1;
        pthread_mutex_unlock(&rec->mutex);
    }
    return handle;
}

BOOL SetEvent(HANDLE handle) {
    WIN32_HANDLE *rec = get_handle_info(handle);
    if (rec->object_type != W32OT_EVENT || pthread_mutex_lock(&rec->mutex) != 0)
        return FALSE;
    int err = rec->manual_reset ? pthread_cond_broadcast(&rec->event_cond)
                                : pthread_cond_signal(&rec->event_cond);
    if (err == 0)
        rec->cond_state = 1;
    pthread_mutex_unlock(&rec->mutex);
    PostWaitObject(handle);
    return err == 0 ? TRUE : FALSE;
}

BOOL ResetEvent(HANDLE handle) {
    WIN32_HANDLE *rec = get_handle_info(handle);
    if (rec->object_type != W32OT_EVENT)
        return FALSE;
    pthread_mutex_lock(&rec->mutex);
    rec->cond_state = 0;
    pthread_mutex_unlock(&rec->mutex);
    PostWaitObject(handle);
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    WIN32_HANDLE *rec = get_handle_info(handle);
    switch (rec->object_type) {
    case W32OT_MUTEX:
        pthread_mutex_destroy(&rec->mutex);
        pthread_mutexattr_destroy(&rec->mutex_attr);
        break;
    case W32OT_SEMAPHORE:
        sem_destroy(&rec->sem);
        pthread_mutex_destroy(&rec->mutex);
        break;
    case W32OT_EVENT:
        pthread_cond_destroy(&rec->event_cond);
        pthread_mutex_destroy(&rec->mutex);
        break;
    case W32OT_THREAD:
        thread_handle_close(handle, rec);
        return TRUE;
    default:
        return TRUE;
    }
    destroy_handle(handle);
    return TRUE;
}

void getDelayTime(struct timespec *deadline, DWORD ms) {
    clock_gettime(CLOCK_MONOTONIC, deadline);
    deadline->tv_sec += ms / 1000;
    deadline->tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline->tv_nsec > 999999999L) {
        deadline->tv_sec++;
        deadline->tv_nsec -= 1000000000L;
    }
}

namespace {

DWORD wait_mutex(HANDLE handle, WIN32_HANDLE *rec, DWORD ms, const char *cfile, int line) {
    int err;
    if (ms == INFINITE) {
        err = pthread_mutex_lock(&rec->mutex);
    } else {
        struct timespec deadline;
        getDelayTime(&deadline, ms);
        tsan_timed_lock_begin(&rec->mutex);
        err = pthread_mutex_clocklock(&rec->mutex, CLOCK_MONOTONIC, &deadline);
        tsan_timed_lock_end(&rec->mutex, err == 0);
        if (err == ETIMEDOUT)
            return WAIT_TIMEOUT;
    }
    if (err == 0)
        return WAIT_OBJECT_0;
    dbg_printf("\n%s(%d)-%s", cfile, line, __func__);
    dbg_printf("\nWaitForSingleObject--mutex No.%d error:%s", static_cast<int>(handle),
               strerror(err));
    return WAIT_FAILED;
}

DWORD wait_semaphore(HANDLE handle, WIN32_HANDLE *rec, DWORD ms, const char *cfile, int line) {
    if (ms == INFINITE) {
        while (sem_wait(&rec->sem) != 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            dbg_printf("\n%s(%d)-%s\n", cfile, line, __func__);
            dbg_printf("\nWaitForSingleObject--semaphore No.%d error:%s\n",
                       static_cast<int>(handle), strerror(err));
            return WAIT_FAILED;
        }
        return WAIT_OBJECT_0;
    }
    struct timespec deadline;
    getDelayTime(&deadline, ms);
    while (sem_clockwait(&rec->sem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == ETIMEDOUT)
            return WAIT_TIMEOUT;
        if (errno == EAGAIN)
            _report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
        return WAIT_FAILED;
    }
    tsan_semaphore_taken(&rec->sem);
    return WAIT_OBJECT_0;
}

DWORD wait_event(WIN32_HANDLE *rec, DWORD ms) {
    struct timespec deadline;
    if (ms != INFINITE)
        getDelayTime(&deadline, ms);
    if (pthread_mutex_lock(&rec->mutex) != 0)
        return WAIT_FAILED;
    while (rec->cond_state == 0) {
        int err = ms == INFINITE ? pthread_cond_wait(&rec->event_cond, &rec->mutex)
                                 : pthread_cond_timedwait(&rec->event_cond, &rec->mutex, &deadline);
        if (err == ETIMEDOUT && rec->cond_state == 0) {
            pthread_mutex_unlock(&rec->mutex);
            return WAIT_TIMEOUT;
        }
        if (err != 0 && err != ETIMEDOUT) {
            pthread_mutex_unlock(&rec->mutex);
            return WAIT_FAILED;
        }
    }
    if (!rec->manual_reset)
        rec->cond_state = 0;
    pthread_mutex_unlock(&rec->mutex);
    return WAIT_OBJECT_0;
}

} // namespace

DWORD __WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds, const char *cfile, int line) {
    WIN32_HANDLE *rec = get_handle_info(hHandle);
    switch (rec->object_type) {
    case W32OT_THREAD:
        throw_a_fatal(cfile, line);
    case W32OT_MUTEX:
        return wait_mutex(hHandle, rec, dwMilliseconds, cfile, line);
    case W32OT_SEMAPHORE:
        return wait_semaphore(hHandle, rec, dwMilliseconds, cfile, line);
    case W32OT_EVENT:
        return wait_event(rec, dwMilliseconds);
    default:
        return WAIT_FAILED;
    }
}

// No wait is ever entered into per-thread or per-object lists, so the dumps are empty.
void win32ThreadDump() {}
void win32ObjectDump() {}
