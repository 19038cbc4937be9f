// What the console links over TCP do alike: the message prefix test, the escaped form of an
// outgoing message and a send that keeps going until every byte is out.
#pragma once

#include "comm/tcpip.h"
#include "port/wintypes.h"

namespace conlink {
// Whether the message of length bytes begins with prefix.
BOOL starts(const BYTE *message, WORD length, const char *prefix);
} // namespace conlink

// Writes message into escaped with every byte of 0x80 and above, and every backslash, as "\hh"
// (upper-case digits); escaped holds 3 * length bytes. The escaped length.
WORD conlink_escape(const BYTE *message, WORD length, BYTE *escaped);

// Sends n bytes on handle, each part with timeout, until all are out, a part fails or a part
// sends nothing. The last part's result. cfile and line name the caller in the TCP layer's
// reports.
COMERR _conlink_send_all(WORD handle, const BYTE *bytes, WORD n, WORD timeout, const char *cfile,
                         int line);
#define conlink_send_all(h, b, n, t) _conlink_send_all(h, b, n, t, __FILE__, __LINE__)
