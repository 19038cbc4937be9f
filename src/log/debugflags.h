// Debug flags that switch extra logging and test behaviour; the debug-log ring of 32-bit trace
// words that drivers fill and that can be dumped as hex into the debug file; the thread
// registry, the list of places where a string copy was cut; and the debugging hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "port/wintypes.h"

constexpr int NUM_DEBUG_FLAG = 176;
// Indexed channel * 16 + flag; only flag 1 is set at start.
extern BOOL debug_flag[NUM_DEBUG_FLAG];
// The TCP layer's trace: connections, their closes and the servers' per-connection lines.
constexpr int DEBUG_TCPIP = 0x03;
// TRUE while the debug log is dumped: the prefixed log writers write nothing.
extern BOOL dbl_dump_in_progress;

// ---- The debug-log ring ----
typedef uint32_t LOGWORD;
constexpr DWORD MAX_DEBUG_LOG = 1000 * 4096;
extern LOGWORD debug_log[MAX_DEBUG_LOG];
// Words written since the last reset (the write index); read by other threads, so atomic.
extern std::atomic<DWORD> dbl_put;
extern std::atomic<DWORD> dbl_get;
extern WORD dbl_dump_record_length; // words per line of a requested dump (4)
extern WORD memory_columns;         // words per line of a dump asked for with 0 columns (16)

// Take and release the ring's lock (level 0x105: taking it under a higher level is an error).
void dbl_write_lock();
void dbl_write_unlock();
void dbg_lock();
void dbg_unlock();
// Appends one word under the lock; a full ring drops it.
void dbl_append(LOGWORD word);
// Appends without taking the lock; the caller holds it.
inline void dbl_append_locked(LOGWORD word) {
    DWORD at = dbl_put.load(std::memory_order_relaxed);
    if (at < MAX_DEBUG_LOG) {
        debug_log[at] = word;
        dbl_put.store(at + 1, std::memory_order_release);
    }
}

// Writes the ring's words into the debug file, col a line (0: memory_columns), a new line also
// before every word equal to a non-zero breakchar; wrap has no effect.
void dbl_dump(int col, int wrap, LOGWORD breakchar);
// Writes all 4,096,000 words into the debug file while it is open for writing.
void dbl_dump2();
// Asks for a dump in 1000 ms; dbl_dump_execute (each supervisor pass) runs it when due and then
// starts writing from index 0 again.
void dbl_dump_request();
void dbl_dump_execute();
// Empties the ring; dbl_check reports "Debug log full" once per clear.
void dbl_clear();
void dbl_check();
void debug_rsclock_set(BOOL code);
BOOL debug_rsclock_active();

// ---- Thread registry and string-copy log ----
constexpr int MAX_THREAD_LIST = 16;
extern DWORD thread_list[MAX_THREAD_LIST];
extern WORD thread_list_put;
// Registers a thread number; after 16 further ones are ignored.
void dbg_thread_register1(DWORD thid);
// Marks a source line (below 20000) where a string copy was cut; dump lists them.
void dbg_strcpy_log(const char *cfile, int line);
void dbg_strcpy_log_dump();

// ---- Hooks where debugging can be attached ----
int breakpoint(int brknum);
void dbg_timer_init();
void debug_evaluation_log(int n, DWORD w1, DWORD w2);
void system_log(const char *emsg);
