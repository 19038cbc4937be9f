// Temporary minimal tick; replaced by the real one.
#include <time.h>

#include "exec/tick.h"

static struct timespec start;
void read_timer_tick_init() { clock_gettime(CLOCK_MONOTONIC_RAW, &start); }
DWORD read_timer_tick() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<DWORD>((now.tv_sec - start.tv_sec) * 1000 +
                              (now.tv_nsec - start.tv_nsec) / 1000000);
}
