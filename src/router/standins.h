// Stand-ins for the take side of router output control, until it is built: a status update is
// only shown to an observer, no take request is queued, no task is created.
#pragma once

#include "memory/array.h"
#include "port/wintypes.h"
#include "router/roc.h"

// For tests: an observer called with every status update (null: none).
extern void (*roc_status_update_observer)(MEMIDX router, MEMIDX output, BOOL changed);
