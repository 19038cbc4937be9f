// Windows- and DOS-style file, folder, time, socket and string calls.
#pragma once

#include <time.h>

#include "port/wintypes.h"

// Test hook: when set, wall-clock readings (dates, times of day) come from it.
extern void (*wallclock_hook)(struct timespec *now);

char *_strdate(char *buffer); // "MM/DD/YY" into at least 9 bytes
char *_strtime(char *buffer); // "HH:MM:SS" into at least 9 bytes
