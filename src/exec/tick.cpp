// Temporary minimal tick; replaced by the real one.
#include "exec/tick.h"

void (*tick_clock_hook)(struct timespec *now);
static struct timespec start;
static void now_raw(struct timespec *now) {
    if (tick_clock_hook)
        tick_clock_hook(now);
    else
        clock_gettime(CLOCK_MONOTONIC_RAW, now);
}
void read_timer_tick_init() { now_raw(&start); }
DWORD read_timer_tick() {
    struct timespec now;
    now_raw(&now);
    return static_cast<DWORD>((now.tv_sec - start.tv_sec) * 1000 +
                              (now.tv_nsec - start.tv_nsec) / 1000000);
}
