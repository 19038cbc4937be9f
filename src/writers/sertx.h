// The transmit step the serial writers share for a message they send byte by byte: a message
// holds its line from its first byte, and a write that fails (the line hung up, say) or a reopen
// of the device since then ends it whole. Its rest would reach the reopened line without its
// start, and the device would read it as a command of its own.
#pragma once

#include <atomic>

#include "comm/serial/async.h"
#include "port/wintypes.h"

// Sends the message's byte b; first for its first byte, which takes the line's break count
// into *breaks. False, and the byte not sent, when the line broke since the first byte; false
// when the write of this byte broke it. Either way the caller drops the message's rest.
inline bool sertx_send(LPORT lport, std::atomic<DWORD> *breaks, bool first, BYTE b) {
    if (first)
        *breaks = comasync_line_breaks(lport);
    else if (comasync_line_breaks(lport) != *breaks)
        return false;
    AsyncSendChar(lport, b);
    return comasync_line_breaks(lport) == *breaks;
}

// A line's transmitter that moved no byte within its wait, said once per outage as a warning
// naming the port (the line is outside the program: a device gone, a cable pulled). *said
// stands until the line works again (sertx_timeout_over).
void _sertx_timeout_say(const char *writer, LPORT lport, std::atomic<BOOL> *said, const char *file,
                        int line);
#define sertx_timeout_say(writer, lport, said)                                                     \
    _sertx_timeout_say(writer, lport, said, __FILE__, __LINE__)
inline void sertx_timeout_over(std::atomic<BOOL> *said) {
    *said = FALSE;
}
