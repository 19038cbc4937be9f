// The millisecond tick: the program's single time base, from the raw monotonic clock.
// Also the bookkeeping that drivers written for an interrupt-driven kernel still call:
// four tick counters, two timer-hook slots and the clock callback bound to SIGUSR1.
#pragma once

#include <time.h>

#include <atomic>

#include "port/wintypes.h"

constexpr WORD MAX_TIMER_TICK = 4;
constexpr WORD NULL_TIMER_TICK = 4;   // no counter free
constexpr DWORD FAST_TICK_TIME = 500; // microseconds per unit of the doubled tick

// Takes the start time; the first step of start-up, before anything reads the tick.
void read_timer_tick_init();
// Milliseconds since start-up, wrapping at 2^32. Never blocks, takes no lock.
DWORD read_timer_tick();
// The full 64-bit value of the latest read_timer_tick by any thread (no new reading).
void read_timer_long_tick(uint64_t *tick);

// Test hook: when set, the tick reads the monotonic clock through it instead of the host's,
// so tests can place start and now exactly (a start at 10.9 s read at 12.1 s gives 1200).
// Atomic: a test swaps clocks while unit tasks read the tick.
using tick_clock_fn = void (*)(struct timespec *now);
extern std::atomic<tick_clock_fn> tick_clock_hook;

// Tick counters: numbers come out 0, 1, 2, 3, then NULL_TIMER_TICK when none is free.
WORD timer_tick_open();
void timer_tick_close(WORD tick_no);
WORD timer_tick_read(WORD tick_no); // returns the counter and clears it

// Two hook slots; a hook already installed is a software error, a third one is fatal.
typedef void (*TIMER_HOOK)();
void timer_hook(TIMER_HOOK hook);
void timer_unhook(TIMER_HOOK hook);
void timer_handler_select(DWORD bits, DWORD value);
extern DWORD pcTimerVector;

// Fills the counter free list and installs fast_clk as the SIGUSR1 handler.
void install_clk();
// The clock callback: counts the watchdog feeds and the task-check counter.
int fast_clk(int r, void *dmy);

// The task activity check's counter and time-out (ms), counted by the clock callback.
extern DWORD TaskCheckCounter;
extern int32_t exec_task_check_timeout;
