// Stand-ins for the variables until they are built: named and timed variables' start-up and
// the read-back of system variables. Each logs its name and answers "done".
#pragma once

#include "port/wintypes.h"

constexpr WORD SV_ZEB2200_WATCHDOG = 3;

BOOL variable_init();
BOOL variable_setup();
BOOL tvar_init();
void sysvar_printf(WORD type, const char *format, ...) __attribute__((format(printf, 2, 3)));
