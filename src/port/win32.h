// The port layer's handle table, synchronisation objects, critical sections with lock
// levels, threads and multi-object waits: the Windows-like kernel over Linux threads.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "port/wintypes.h"

constexpr uint32_t MAX_WIN32HDL = 8192 * 4 * 16;
constexpr uint32_t MAX_THREAD_ID = 2048;

enum handle_object : int32_t {
    W32OT_RESERVED = 0,
    W32OT_NULL = 1,
    W32OT_MUTEX = 2,
    W32OT_SEMAPHORE = 3,
    W32OT_EVENT = 4,
    W32OT_MANUAL_EVENT = 5,
    W32OT_AUTO_EVENT = 6,
    W32OT_THREAD = 7,
    W32OT_CRITICAL_SECTION = 8,
    W32OT_MAX = 9,
};

struct handle_stats {
    int32_t gtick;
    int32_t longest;
    int32_t average;
    int32_t longest_time_thread;
};

// One record of the handle table.
typedef struct tag_all_handle {
    handle_object object_type;
    pthread_mutexattr_t cs_attr;
    pthread_mutex_t cs;
    pthread_mutex_t mutex;
    pthread_mutexattr_t mutex_attr;
    pthread_cond_t event_cond;
    int32_t cond_state;
    sem_t sem;
    int64_t sem_maximum;
    pthread_t pthread_id;
    bool manual_reset;
    char name_prt[200];
    HANDLE object_handle;
    const char *cfile;
    int32_t line;
    WORD lock_order;
    handle_stats stats;
    int32_t sem_object_wait;
    BOOL sem_object_wait_ready;
} WIN32_HANDLE;

// A bare mutex without handle, level or check.
struct RAW_CRITICAL_SECTION {
    pthread_mutex_t cs;
    pthread_mutexattr_t cs_attr;
};

// Handle table and objects.
void Win32Function_init();
void win32_lock();
void win32_unlock();
WIN32_HANDLE *get_handle_info(HANDLE handle); // ERR_FATAL report above MAX_WIN32HDL - 1
HANDLE _make_handle(BOOL thread, const char *cfile, int line);
void destroy_handle(HANDLE handle);
HANDLE _CreateMutex(void *attributes, BOOL bInitialOwner, const char *name, const char *cfile,
                    int line);
BOOL ReleaseMutex(HANDLE handle);
HANDLE _CreateSemaphore(void *attributes, LONG lInitialCount, LONG lMaximumCount,
                        const char *name, const char *cfile, int line);
BOOL ReleaseSemaphore(HANDLE handle, LONG count, LONG *previous);
HANDLE _CreateEvent(void *attributes, BOOL bManualReset, BOOL bInitialState, const char *name,
                    const char *cfile, int line);
BOOL SetEvent(HANDLE handle);
BOOL ResetEvent(HANDLE handle);
BOOL CloseHandle(HANDLE handle);
DWORD __WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds, const char *cfile, int line);
DWORD _WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds, const char *cfile, int line);
DWORD _WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                              DWORD dwMilliseconds, const char *cfile, int line);

#define CreateMutex(a, o, n) _CreateMutex(a, o, n, __FILE__, __LINE__)
#define CreateSemaphore(a, i, m, n) _CreateSemaphore(a, i, m, n, __FILE__, __LINE__)
#define CreateEvent(a, m, i, n) _CreateEvent(a, m, i, n, __FILE__, __LINE__)
#define WaitForSingleObject(h, ms) _WaitForSingleObject(h, ms, __FILE__, __LINE__)
#define WaitForMultipleObjects(n, h, all, ms)                                                      \
    _WaitForMultipleObjects(n, h, all, ms, __FILE__, __LINE__)

// Critical sections with lock levels.
void _InitializeCriticalSection(CRITICAL_SECTION *section, WORD lock_order, const char *cfile,
                                int line);
void _EnterCriticalSection(CRITICAL_SECTION *section, const char *cfile, int line);
void _LeaveCriticalSection(CRITICAL_SECTION *section, const char *cfile, int line);
void DeleteCriticalSection(CRITICAL_SECTION *section);
void _rws_lock_check(WORD level, const char *cfile, int line);
void _rws_lock_uncheck(WORD level, const char *cfile, int line);
void InitializeRawCriticalSection(RAW_CRITICAL_SECTION *section, WORD lock_level, BOOL recursive);
void EnterRawCriticalSection(RAW_CRITICAL_SECTION *section);
void LeaveRawCriticalSection(RAW_CRITICAL_SECTION *section);
void DeleteRawCriticalSection(RAW_CRITICAL_SECTION *section);

#define InitializeCriticalSection(s, level) _InitializeCriticalSection(s, level, __FILE__, __LINE__)
#define EnterCriticalSection(s) _EnterCriticalSection(s, __FILE__, __LINE__)
#define LeaveCriticalSection(s) _LeaveCriticalSection(s, __FILE__, __LINE__)
#define rws_lock_check(level) _rws_lock_check(level, __FILE__, __LINE__)
#define rws_lock_uncheck(level) _rws_lock_uncheck(level, __FILE__, __LINE__)

// Threads.
typedef unsigned (*THREAD_START)(void *);
THREAD_HANDLE __beginthreadex(void *security, unsigned stack_size, THREAD_START start_address,
                              void *arglist, unsigned initflag, unsigned *thrdaddr,
                              const char *cfile, int line);
void main_thread_init();
DWORD _GetCurrentThreadId(const char *cfile, int line);
DWORD FindCurrentThreadId(); // 2048 or more when the thread is not registered
void Sleep(DWORD dwMilliseconds);

#define _beginthreadex(s, ss, f, a, fl, id) __beginthreadex(s, ss, f, a, fl, id, __FILE__, __LINE__)
#define GetCurrentThreadId() _GetCurrentThreadId(__FILE__, __LINE__)
