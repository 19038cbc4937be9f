// Named display clocks, the time and date settings, clock.dat, and the clock assignment of the
// escape-code displays with their set-clock and mapping escapes.
#pragma once

#include "statdev/statdev.h"

BOOL clock_init();
void clock_koq_delete(SDVIDX statdev_index);
void clock_assignment_setup(SDVIDX statdev_index);
void clock_display_start(SDVIDX statdev_index, const char *clock_name);
void clock_display(SDVIDX statdev_index, WORD digit_code);
void clock_assignment_check(SDVIDX statdev_index);
BOOL get_clock_index(const char *name, MEMIDX *index);
WORD get_clock_name(char *buffer, WORD length, MEMIDX index);
