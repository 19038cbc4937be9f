// The byte dump of the debug traces: a frame's bytes written out one by one, each as its
// character or, where the trace wants it shown as a number, as "{hh}".
#pragma once

#include "log/logger.h"
#include "port/wintypes.h"

// Writes n bytes of data, one dbg_printf each: "{hh}" where hex(i, byte) is true, else the
// byte itself. The count's type is the caller's (a negative count writes nothing).
template <typename COUNT, typename HEX> void bytes_trace(const void *data, COUNT n, HEX hex) {
    const BYTE *bytes = static_cast<const BYTE *>(data);
    for (COUNT i = 0; i < n; i++) {
        BYTE b = bytes[i];
        if (hex(i, b))
            dbg_printf("{%02x}", b);
        else
            dbg_printf("%c", b);
    }
}

// Writes n bytes of data, every one as "{hh}".
template <typename COUNT> void bytes_trace(const void *data, COUNT n) {
    bytes_trace(data, n, [](COUNT, BYTE) { return true; });
}
