// What tests of the router model watch of output control: every crosspoint status update that
// reaches the take side is shown to an observer first.
#pragma once

#include "memory/array.h"
#include "port/wintypes.h"
#include "router/roc.h"

// For tests: an observer called with every status update (null: none).
extern void (*roc_status_update_observer)(MEMIDX router, MEMIDX output, BOOL changed);
