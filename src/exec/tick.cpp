// The millisecond tick from the raw monotonic clock, the four tick counters, the two
// timer-hook slots and the clock callback that SIGUSR1 runs (watchdog and task-check
// counting). Nothing advances the counters or calls the hooks; drivers still open them.
#include "exec/tick.h"

#include <atomic>

#include "exec/ets.h"
#include "exec/report.h"
#include "exec/watchdog.h"
#include "port/dos.h"

std::atomic<tick_clock_fn> tick_clock_hook{nullptr};
static struct timespec timer_start_time;
static std::atomic<uint64_t> timer_long_tick_accumulate;

static WORD timer_tick[MAX_TIMER_TICK];
static WORD timerfreelist[MAX_TIMER_TICK];
static WORD timertop;

static TIMER_HOOK timer_tick_vector1;
static TIMER_HOOK timer_tick_vector2;
DWORD pcTimerVector;
constexpr DWORD VECTOR1_BIT = 4, VECTOR2_BIT = 8;

static DWORD old_timer_period;

DWORD TaskCheckCounter;
int32_t exec_task_check_timeout = 120000;

static void read_raw_clock(struct timespec *now) {
    if (tick_clock_fn hook = tick_clock_hook.load())
        hook(now);
    else
        clock_gettime(CLOCK_MONOTONIC_RAW, now);
}

void read_timer_tick_init() {
    read_raw_clock(&timer_start_time);
}

DWORD read_timer_tick() {
    struct timespec now;
    read_raw_clock(&now);
    int64_t sec = now.tv_sec - timer_start_time.tv_sec;
    int64_t nsec = now.tv_nsec - timer_start_time.tv_nsec;
    if (nsec < 0) {
        sec--;
        nsec += 1000000000;
    }
    uint64_t ms = static_cast<uint64_t>(sec * 1000 + nsec / 1000000);
    timer_long_tick_accumulate.store(ms, std::memory_order_relaxed);
    return static_cast<DWORD>(ms);
}

void read_timer_long_tick(uint64_t *tick) {
    *tick = timer_long_tick_accumulate.load(std::memory_order_relaxed);
}

WORD timer_tick_open() {
    if (timertop == 0)
        return NULL_TIMER_TICK;
    return timerfreelist[--timertop];
}

void timer_tick_close(WORD tick_no) {
    if (timertop < MAX_TIMER_TICK)
        timerfreelist[timertop++] = tick_no;
}

WORD timer_tick_read(WORD tick_no) {
    if (tick_no >= MAX_TIMER_TICK)
        return 0;
    WORD value = timer_tick[tick_no];
    timer_tick[tick_no] = 0;
    return value;
}

void timer_hook(TIMER_HOOK hook) {
    if (!hook)
        return;
    if (hook == timer_tick_vector1 || hook == timer_tick_vector2) {
        report_error(ERR_SOFTWARE, "Timer hook alrady installed");
        return;
    }
    if (!timer_tick_vector1) {
        timer_tick_vector1 = hook;
        timer_handler_select(VECTOR1_BIT, VECTOR1_BIT);
    } else if (!timer_tick_vector2) {
        timer_tick_vector2 = hook;
        timer_handler_select(VECTOR2_BIT, VECTOR2_BIT);
    } else {
        report_error(ERR_FATAL, "Too many timer hooks");
    }
}

void timer_unhook(TIMER_HOOK hook) {
    if (!hook)
        return;
    if (hook == timer_tick_vector1) {
        timer_tick_vector1 = nullptr;
        timer_handler_select(VECTOR1_BIT, 0);
    } else if (hook == timer_tick_vector2) {
        timer_tick_vector2 = nullptr;
        timer_handler_select(VECTOR2_BIT, 0);
    }
}

void timer_handler_select(DWORD bits, DWORD value) {
    pcTimerVector = (pcTimerVector & ~bits) | value;
}

void install_clk() {
    // Pushed so that the counters come out 0, 1, 2, 3.
    timertop = 0;
    for (int i = MAX_TIMER_TICK - 1; i >= 0; i--)
        timerfreelist[timertop++] = static_cast<WORD>(i);
    old_timer_period = EtsGetTimerPeriodEx();
    EtsSetTimerPeriodEx(10000);
    if (!EtsRegisterCallback(ETS_CB_TIMER, fast_clk, 0, ETS_CB_ADD))
        report_error(ERR_FATAL, "");
}

// Runs as a signal handler: plain counter updates only.
int fast_clk(int, void *) {
    if (TaskCheckCounter != 0) {
        TaskCheckCounter++;
        if (TaskCheckCounter < static_cast<DWORD>(exec_task_check_timeout / 1000) * 150)
            watchdog_active[13]++;
    } else {
        watchdog_active[13]++;
    }
    if (watchdog_enabled == WDTON)
        watchdog_active[14]++;
    if (watchdog_flag) {
        watchdog_active[15]++;
        outp(0x30A, 0x50);
        outp(0x30A, 0xB0);
    }
    return ETS_CB_CONTINUE;
}
