// The internal off-air signals of the switcher readers: each ties a bus of the switcher to the
// input that re-enters it.
#pragma once

#include "port/wintypes.h"

// Makes the internal off-air signal named after the router and the input (router_name
// followed by input_name) that ties source_output of source_router to that input (both empty:
// a signal without a source, which takes an earlier one's source away); FALSE when its message
// does not fit or it cannot be made.
BOOL reader_offair_signal(const char *router_name, const char *source_router,
                          const char *source_output, const char *input_name);
