// The port layer's handle table, synchronisation objects, critical sections with lock
// levels, threads and multi-object waits: the Windows-like kernel over Linux threads.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <time.h>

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
typedef unsigned (*THREAD_START)(void *);

// One record of the handle table. Records are created in chunks as handles are first handed
// out and never move, so a pointer from get_handle_info stays valid for the process's life.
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
    int32_t sem_object_wait;         // number of multi-object waits sleeping on this object
    BOOL sem_object_wait_ready;      // TRUE while at least one such wait sleeps on it
    struct wait_link *wait_sleepers; // wake-ups of the waits sleeping on it, posted on a signal
    THREAD_START thread_start;       // threads: the entry function and its argument
    void *thread_arg;
} WIN32_HANDLE;

// A bare mutex without handle, level or check.
struct RAW_CRITICAL_SECTION {
    pthread_mutex_t cs;
    pthread_mutexattr_t cs_attr;
};

// Handle table and objects.
void Win32Function_init(); // once at start-up; a second call does nothing
void win32_lock();
void win32_unlock();
WIN32_HANDLE *get_handle_info(HANDLE handle); // ERR_FATAL report above MAX_WIN32HDL - 1
// A new thread handle (1-2047) or general handle (2048 up); an exhausted list is a fatal stop.
HANDLE _make_handle(BOOL thread, const char *cfile, int line);
#define make_handle(thread) _make_handle(thread, __FILE__, __LINE__)
// Gives a handle back; its record is zeroed and a thread's lock-level row cleared.
void destroy_handle(HANDLE handle);
HANDLE _CreateMutex(void *attributes, BOOL bInitialOwner, const char *name, const char *cfile,
                    int line);
BOOL ReleaseMutex(HANDLE handle);
HANDLE _CreateSemaphore(void *attributes, LONG lInitialCount, LONG lMaximumCount, const char *name,
                        const char *cfile, int line);
BOOL ReleaseSemaphore(HANDLE handle, LONG count, LONG *previous);
HANDLE _CreateEvent(void *attributes, BOOL bManualReset, BOOL bInitialState, const char *name,
                    const char *cfile, int line);
BOOL SetEvent(HANDLE handle);
BOOL ResetEvent(HANDLE handle);
BOOL CloseHandle(HANDLE handle); // always TRUE; critical sections end with DeleteCriticalSection
// WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED; waiting on a thread handle is a fatal stop.
DWORD __WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds, const char *cfile, int line);
// Absolute deadline of now plus ms on the monotonic clock (every port-layer wait uses it).
void getDelayTime(struct timespec *deadline, DWORD ms);
void win32ThreadDump();
void win32ObjectDump();
DWORD _WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds, const char *cfile, int line);
DWORD _WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                              DWORD dwMilliseconds, const char *cfile, int line);

#define CreateMutex(a, o, n) _CreateMutex(a, o, n, __FILE__, __LINE__)
#define CreateSemaphore(a, i, m, n) _CreateSemaphore(a, i, m, n, __FILE__, __LINE__)
#define CreateEvent(a, m, i, n) _CreateEvent(a, m, i, n, __FILE__, __LINE__)
#define WaitForSingleObject(h, ms) _WaitForSingleObject(h, ms, __FILE__, __LINE__)
#define WaitForMultipleObjects(n, h, all, ms)                                                      \
    _WaitForMultipleObjects(n, h, all, ms, __FILE__, __LINE__)

// Waiting for any one of several objects (2 or more): the lowest index that could be taken,
// or WAIT_TIMEOUT at the deadline. bWaitAll TRUE is a fatal stop.
DWORD ___WaitForMultipletimedObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                                     DWORD dwMilliseconds, BOOL use_debug, const char *cfile,
                                     int line);
int Win32TimedWaitInUse(); // multi-object waits asleep now
// Wakes every multi-object wait that sleeps on the handle.
void PostWaitObject(HANDLE handle);

// Critical sections with lock levels, and the per-thread lock-level registry.
constexpr WORD NULL_LOCK_LEVEL = 0;
constexpr WORD MAX_LOCK_LEVEL = 0x200;
constexpr int MAX_LOCK_DEPTH = 256;
constexpr int MAX_RWLOCK_THREADS = 2048;
struct LOCK_LEVEL {
    BYTE lock_order_bitmap[MAX_LOCK_LEVEL / 8]; // bit set while the thread holds that level
    WORD lock_level[MAX_LOCK_DEPTH];            // the held levels in the order taken
    WORD put;                                   // entries on that stack
};
extern LOCK_LEVEL rws_thread_lock_level[MAX_RWLOCK_THREADS];
extern BYTE rws_lock_level_count[MAX_RWLOCK_THREADS][MAX_LOCK_LEVEL];
extern BOOL lock_level_error_detect;
// Empties a thread's registry row (when its handle is given back).
void rws_thread_lock_clear(DWORD thread);
// TRUE while the calling thread holds a checked lock, or when that cannot be known (the
// registry is off or the thread has no row).
BOOL rws_thread_holds_checked_lock();

void _InitializeCriticalSection(CRITICAL_SECTION *section, WORD lock_order, const char *cfile,
                                int line);
void _EnterCriticalSection(CRITICAL_SECTION *section, const char *cfile, int line);
void _LeaveCriticalSection(CRITICAL_SECTION *section, const char *cfile, int line);
void DeleteCriticalSection(CRITICAL_SECTION *section);
// Records that the calling thread takes a lock of this level; an order violation is fatal.
void _rws_lock_check(WORD level, const char *cfile, int line);
// The same check; a violation is reported with violation_format (current level, new level)
// as its text instead of the raw line (nullptr: the critical sections' form).
void _rws_lock_check_ex(WORD level, const char *violation_format, const char *cfile, int line);
// Removes the calling thread's most recent hold of this level; none held is fatal.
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

// Holds a critical section for the guard's life.
class CsHold {
public:
    explicit CsHold(CRITICAL_SECTION *cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~CsHold() { LeaveCriticalSection(cs_); }
    CsHold(const CsHold &) = delete;
    CsHold &operator=(const CsHold &) = delete;

private:
    CRITICAL_SECTION *cs_;
};

// Threads.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_RT = 3;
// At most 1,023 registered threads: every TSL server router runs a task and a listener of its
// own, and the unit runs its 256 beside its own tasks.
constexpr int MAX_PTHREAD_TABLE = 1024;

extern BOOL usingSingleCore; // pin every new thread to cpuCoreno ("cpu_no")
extern int cpuCoreno;

// Starts a thread at once (stack rounded to pages, at least 16384 bytes), named
// "<6 chars of file>-<line>-<handle hex>"; its handle, or 0 with a warning when no thread
// handle or table entry is free. security, initflag and thrdaddr are not used.
THREAD_HANDLE __beginthreadex(void *security, unsigned stack_size, THREAD_START start_address,
                              void *arglist, unsigned initflag, unsigned *thrdaddr,
                              const char *cfile, int line);
THREAD_HANDLE __beginthread(THREAD_START start_address, unsigned stack_size, void *arglist,
                            const char *cfile, int line);
// As __beginthreadex, always pinned to cpucore.
THREAD_HANDLE __beginthreadcore(int cpucore, void *security, unsigned stack_size,
                                THREAD_START start_address, void *arglist, unsigned initflag,
                                unsigned *thrdaddr, const char *cfile, int line);
// 0 on success, -1 for a core outside 0-3, else the system's error number.
int _pthread_setcpu(pthread_t id, int core, const char *cfile, int line);
// Makes a thread handle; registers id when thread_id_known. Always TRUE.
BOOL MakeThreadHandle(HANDLE *handle, WIN32_HANDLE **record, BOOL thread_id_known, pthread_t id,
                      const char *cfile, int line);
void main_thread_init(); // handle 1 for the main thread
// The calling thread's handle; a thread the port layer did not start gets one here (given
// back when that thread exits).
DWORD _GetCurrentThreadId(const char *cfile, int line);
DWORD GetCurrentThreadId_raw(); // the same without the log line
DWORD FindCurrentThreadId();    // 2048 or more when the thread is not registered
DWORD GetCurrentThread();
void pthread_table_init();
void pthread_entry_create(HANDLE handle, pthread_t id);
void pthread_entry_destroy(HANDLE handle, pthread_t id);
HANDLE pthread_entry_find(pthread_t id);     // 2048 or more when not found
HANDLE pthread_entry_find_raw(pthread_t id); // the same without the handle-table lock
// Real-time round-robin priority from a Windows priority; refused: one warning, go on.
BOOL SetThreadPriority(HANDLE thread, int priority);
BOOL SetThreadPriorityByID(pthread_t id, int priority);
int SetThreadPolicy(pthread_t id, int priority, int policy);
[[noreturn]] void _endthreadex(unsigned retval);
[[noreturn]] void _endthread();
void Sleep(DWORD dwMilliseconds);

#define _beginthreadex(s, ss, f, a, fl, id) __beginthreadex(s, ss, f, a, fl, id, __FILE__, __LINE__)
#define _beginthread(f, ss, a) __beginthread(f, ss, a, __FILE__, __LINE__)
#define GetCurrentThreadId() _GetCurrentThreadId(__FILE__, __LINE__)
