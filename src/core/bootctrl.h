// The boot guard: when the unit restarts more often than "bootctrl_retry" times within
// "bootctrl_time" seconds it stops early in start-up and waits for a person, instead of
// restarting for ever. The series is kept across runs in "bootctrl.bin" (system folder).
#pragma once

#include <cstdint>

#include "port/dos.h"
#include "port/wintypes.h"

// The file's 18 bytes, little-endian: the UTC time that opened the window and the count.
struct tag_bootctrl {
    SYSTEMTIME time;
    WORD boot_count;
};
static_assert(sizeof(tag_bootctrl) == 18);

extern const char bootctrl_file[]; // "bootctrl.bin"

// At start, before the object stores and tasks: when the guard triggers, prints the message
// and sleeps for ever; otherwise returns.
void bootctrl_wait();
// The guard's decision for this start: TRUE to stop. FALSE while it is disabled (either
// setting 0) or when its file cannot be created or read.
BOOL bootctrl_check();
// Fills st2 with the current UTC time and returns the whole seconds from st1 to it (negative
// when st1 lies in the future, as after the clock was set back). st1 holds a calendar time
// (year since 1900 at most 8099, every field in its range).
int64_t system_time_compare(const SYSTEMTIME *st1, SYSTEMTIME *st2);
// Prints the current time as a 100-nanosecond count, "t1=%08x:%08x ".
void system_time_display();
void bootctrl_init();
