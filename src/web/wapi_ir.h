// Information requests ("IR"): which tally sources each status device or controlled output
// reads, served in the tally task.
#pragma once

#include "port/wintypes.h"

// Empties the 8 request queues; once, at start.
void wapi_ir_init();
// The dispatcher's handler of "IR".
void wapi_ir_request_receive(WORD slot, const BYTE *request, WORD length);
// A connection closed: its queued information requests go.
void wapi_info_request_queue_clear(WORD slot);
