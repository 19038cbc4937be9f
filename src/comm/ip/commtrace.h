// The trace switches of the TCP and UDP layers: a debug flag together with bits of the
// debug output verbosity.
#pragma once

#include "comm/ip/udp.h"
#include "log/debugflags.h"
#include "log/logger.h"

namespace comm_trace {

// Debug flag `flag` is on and any of the verbosity bits is set.
inline bool trace(int flag, WORD verbosity) {
    return debug_flag[flag] && (debug_output_verbosity & verbosity) != 0;
}

// Connection traces of the TCP layer (debug flag 0x76).
inline bool trace_connect() {
    return debug_flag[0x76];
}

// Traces of every UDP layer.
inline bool udp_trace(WORD verbosity) {
    return trace(DEBUG_FLAG_COMUDP, verbosity);
}

} // namespace comm_trace
