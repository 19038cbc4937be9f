// Stand-ins for the status-device framework and its clocks, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "comm/devmodel.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"

// Evaluates the device again for its dependencies only.
void statdev_single_update(SDVIDX statdev_index);
// TRUE when the index is well formed for the unit type (-1 always is).
BOOL statdev_index_is_valid(int unit_type, DWORD statdev_index, BOOL fatal);

// For tests: an observer of every device handled (kind 'U' single update).
extern void (*statdev_standin_observer)(char kind, SDVIDX statdev_index);

// Least stand-ins of the status-device questions the tally engine uses, until the framework is
// built: no device is of a GPI type or has a name.
BOOL status_device_is_GPI(SDVIDX statdev_index);
WORD statdev_get_name(char *buffer, WORD size, SDVIDX statdev_index);
