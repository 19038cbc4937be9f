// The executive's small services around tasks: one-slot mailboxes (the last post wins), the
// task delay, the millisecond stopwatch and down-counters behind every protocol time-out, the
// waits that count as task activity, and allocation that can log every call.
#pragma once

#include <cstddef>

#include "exec/task.h"
#include "port/win32.h"

typedef BYTE BOOLEAN;
typedef HANDLE MBXHDL;

constexpr BYTE MAILBOX_EMPTY = 0;
constexpr BYTE MAILBOX_FULL = 1;
constexpr BYTE MAILBOX_PENDING = 2;

// The datum of a post, copied whole.
union MAILBOX_DATA {
    BOOLEAN flag;
    BYTE byte;
    WORD word;
    DWORD dword;
    BYTE b_array[4];
    WORD w_array[2];
    void *dptr;
    void (*fptr)();
};

struct MAILBOX {
    BYTE status; // the owner's; the executive never touches it
    MAILBOX_DATA data;
    MBXHDL handle;
    RAW_CRITICAL_SECTION cs; // guards data
};

// A mailbox that counts one post (setup) or up to max_count posts (setup2); the datum is always
// the last one posted. RET_OK.
RET_CODE exec_mailbox_setup(MAILBOX *mailbox);
RET_CODE exec_mailbox_setup2(MAILBOX *mailbox, LONG max_count);
void exec_mailbox_set_name(MAILBOX *mailbox, const char *name);
// Waits for a post (timeout ms, 0 for ever) and copies the datum into data when given, also
// after a time-out. EXEC_RET_TIMEOUT or RET_OK; pend2 also gives the ms spent (modulo 2^30).
RET_CODE exec_mailbox_pend(MAILBOX_DATA *data, MAILBOX *mailbox, DWORD timeout);
RET_CODE exec_mailbox_pend2(MAILBOX_DATA *data, MAILBOX *mailbox, DWORD timeout, int32_t *elapsed);
RET_CODE exec_mailbox_post(const MAILBOX_DATA *data, MAILBOX *mailbox);
RET_CODE exec_mailbox_delete(MAILBOX *mailbox);

// Sleeps the calling thread; task_no must be 0 (any other is fatal).
RET_CODE exec_task_delay(TASKHDL task_no, DWORD timeout);

// Stopwatch over a start time in doubled-tick form (0 is the moment of start-up). Elapsed
// times are ms modulo 2^30. exec_elapsed_time also stores now as the new start.
LONG exec_elapsed_time(int32_t *gtick);
LONG exec_elapsed_time_int(const int32_t *gtick);
LONG exec_elapsed_check(int32_t gtick);
// Negative while the tick has not yet reached ms.
int64_t exec_tick_compare(DWORD ms);

// Down-counters: set loads counter with value and starts the clock; check takes the ms since
// the last call off the counter and gives FALSE once when it runs out, reloading it with value.
// A counter at 0 or below stays there and gives TRUE.
void exec_downcount_set(int32_t *gtick, int32_t *counter, int32_t value);
BOOL exec_downcount_check_ex(int32_t *gtick, int32_t *counter, int32_t value);
#define exec_downcount_check(gtick, counter) exec_downcount_check_ex(gtick, counter, 0)

// The waits of the whole program: each records task activity, then waits in the port layer.
// One handle is the single wait; bWaitAll must be FALSE; a count of 0 is fatal.
DWORD ___WaitForMultipleObjects(DWORD nCount, const HANDLE *lpHandles, BOOL bWaitAll,
                                DWORD dwMilliseconds, BOOL use_debug, const char *cfile, int line);
#define exec_WaitForSingleObject(h, ms) _WaitForSingleObject(h, ms, __FILE__, __LINE__)
#define exec_WaitForMultipleObjects(n, h, all, ms)                                                 \
    _WaitForMultipleObjects(n, h, all, ms, __FILE__, __LINE__)
#define _exec_WaitForMultipleObjects(n, h, all, ms, dbg)                                           \
    ___WaitForMultipleObjects(n, h, all, ms, dbg, __FILE__, __LINE__)

// The memory figure of the allocation log; the memory table installs its own.
extern long (*get_memory_size_hook)();

// Allocation under cs_alloc; with debug flag 0x32 each call writes a line to the debug file.
// Results are the library's, a null result is the caller's to handle.
void *dbg_exec_alloc(size_t size, const char *filename, int line);
void *dbg_exec_halloc(size_t count, size_t size, const char *filename, int line);
void *dbg_exec_realloc(void *ptr, size_t size, const char *filename, int line);
void dbg_exec_free(void *ptr, const char *filename, int line);
#define exec_alloc(size) dbg_exec_alloc(size, __FILE__, __LINE__)
#define exec_halloc(count, size) dbg_exec_halloc(count, size, __FILE__, __LINE__)
#define exec_realloc(ptr, size) dbg_exec_realloc(ptr, size, __FILE__, __LINE__)
#define exec_free(ptr) dbg_exec_free(ptr, __FILE__, __LINE__)
