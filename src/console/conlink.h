// What the console links over TCP do alike: the message prefix test, the assembly of incoming
// messages, the escaped form of an outgoing message, a send that keeps going until every byte is
// out, and one round of the registration task that waits on the connections still to register.
#pragma once

#include <unistd.h>

#include <cstdint>

#include "comm/ip/tcpip.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "port/win32.h"
#include "port/wintypes.h"

namespace conlink {
// Whether the message of length bytes begins with prefix.
BOOL starts(const BYTE *message, WORD length, const char *prefix);
} // namespace conlink

constexpr BYTE CONLINK_ETX = 0x03; // the end of every message on these links

// Gathers bytes into messages ended by ETX, at most size bytes each (size no more than
// CAPACITY). A message too long is reported and dropped up to its ETX, so that the messages
// behind it in the same block are kept.
template <WORD CAPACITY> struct CONLINK_ASSEMBLY {
    BYTE message[CAPACITY];
    WORD length;
    WORD size = CAPACITY;
    BOOL discarding;
    // Calls on_message(message, length) for every complete message (without its ETX).
    template <class F> void feed(const BYTE *data, WORD n, F on_message) {
        for (WORD i = 0; i < n; i++) {
            if (data[i] == CONLINK_ETX) {
                if (!discarding)
                    on_message(message, length);
                length = 0;
                discarding = FALSE;
            } else if (discarding) {
                continue;
            } else if (length >= size) {
                report_error(ERR_WARNING, "tcpip buffer overrun");
                length = 0;
                discarding = TRUE;
            } else {
                message[length++] = data[i];
            }
        }
    }
};

// Writes message into escaped with every byte of 0x80 and above, and every backslash, as "\hh"
// (upper-case digits); escaped holds 3 * length bytes. The escaped length.
WORD conlink_escape(const BYTE *message, WORD length, BYTE *escaped);

// Sends n bytes on handle, each part with timeout, until all are out, a part fails or a part
// sends nothing. The last part's result. cfile and line name the caller in the TCP layer's
// reports.
COMERR _conlink_send_all(WORD handle, const BYTE *bytes, WORD n, WORD timeout, const char *cfile,
                         int line);
#define conlink_send_all(h, b, n, t) _conlink_send_all(h, b, n, t, __FILE__, __LINE__)

// One round of a registration task over the places of pending (each with `used`, `handle` and
// `accepted`, a count that grows with every connection taken): waits up to 250 ms on the
// connections of the used places and on the eventfd wake, then calls serve(place, readable, now)
// for each place it waited on, with cs held: readable when the place still holds that connection
// and it has bytes. serve also sees a place that has been freed or taken by a newer connection
// since the wait began, to apply its time-outs. The places are served in the order their
// connections were accepted, whatever place each took: a client that connects again and
// registers on each connection has them handed to its slot in that order, so the slot keeps the
// last one.
template <WORD N, class P, class F>
void conlink_registration_round(P (&pending)[N], CRITICAL_SECTION *cs, int wake, F serve,
                                const char *cfile, int line) {
    WORD handles[N], which[N];
    WORD n = 0;
    EnterCriticalSection(cs);
    for (WORD i = 0; i < N; i++) {
        if (!pending[i].used)
            continue;
        WORD at = n++;
        for (; at > 0 &&
               static_cast<int32_t>(pending[i].accepted - pending[which[at - 1]].accepted) < 0;
             at--)
            which[at] = which[at - 1];
        which[at] = i;
    }
    for (WORD k = 0; k < n; k++)
        handles[k] = pending[which[k]].handle;
    LeaveCriticalSection(cs);
    DWORD event_bits = 0, socket_bits = 0;
    __TCPReceiveWaitMultiple(handles, n, &wake, 1, 250, &event_bits, &socket_bits, cfile, line);
    if (event_bits) {
        uint64_t count;
        if (read(wake, &count, sizeof count) < 0) {
            // Nothing waiting: the wait had read it already.
        }
    }
    DWORD now = read_timer_tick();
    for (WORD k = 0; k < n; k++) {
        EnterCriticalSection(cs);
        P &p = pending[which[k]];
        serve(p, p.used && p.handle == handles[k] && (socket_bits & (1u << k)), now);
        LeaveCriticalSection(cs);
    }
}
