// The tally engine's notice of every router-output read an evaluation makes, for a later
// subsystem that holds output objects on what they read: the changeover holds the displays
// that read a router it has not read since a takeover.
#pragma once

#include "memory/array.h"
#include "port/wintypes.h"

// Called at each read of a router output by an evaluation of the output object tooindex of
// tootype, a read registered already included. By default nothing.
extern void (*tally_output_read_notice)(MEMIDX output, DWORD tooindex, BYTE tootype);
