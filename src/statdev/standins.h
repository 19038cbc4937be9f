// Stand-ins for the status-device framework, until they are built.
#pragma once

#include "comm/devmodel.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"
#include "statdev/names.h"

// Evaluates the device again for its dependencies only.
void statdev_single_update(SDVIDX statdev_index);

// For tests: an observer of every device handled (kind 'U' single update).
extern void (*statdev_standin_observer)(char kind, SDVIDX statdev_index);
