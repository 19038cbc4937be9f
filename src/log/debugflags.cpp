// Debug flags and the debug-log dump state, in their start-up form: flag 1 ("message process")
// set, no dump running.
#include "log/debugflags.h"

BOOL debug_flag[NUM_DEBUG_FLAG] = {FALSE, TRUE};
BOOL dbl_dump_in_progress = FALSE;
