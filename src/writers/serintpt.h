// The serial callback cases the writers' lines handle alike, for a line with a byte-by-byte
// receiver and for one that reads nothing: all but transmit, which each line paces its own way.
#pragma once

#include "comm/serial/async.h"
#include "port/wintypes.h"

// A received byte goes to rx(byte, receive status); an error or a modem change is read off
// the port, which clears it.
template <typename RX> void serintpt_cases(LPORT lport, WORD type, RX rx) {
    switch (type) {
    case ASYNC_INT_RX: {
        BYTE byte = 0;
        int rc = AsyncReceiveChar(lport, &byte);
        rx(byte, rc);
        break;
    }
    case ASYNC_INT_RXERROR:
        AsyncGetPortStatus(lport, PSR_ERROR);
        break;
    default:
        AsyncGetPortStatus(lport, PSR_FLOW);
        break;
    }
}

// Only the bytes that came without a receive error go to rx_byte.
inline void serintpt_rest(LPORT lport, WORD type, void (*rx_byte)(LPORT, BYTE)) {
    serintpt_cases(lport, type, [lport, rx_byte](BYTE byte, int rc) {
        if (rc == 0)
            rx_byte(lport, byte);
    });
}

// Every byte goes to rx_byte with its receive status, for a receiver that handles a bad byte
// itself.
inline void serintpt_rest(LPORT lport, WORD type, void (*rx_byte)(LPORT, BYTE, WORD)) {
    serintpt_cases(lport, type, [lport, rx_byte](BYTE byte, int rc) {
        rx_byte(lport, byte, static_cast<WORD>(rc));
    });
}

// For a line whose far end is never read: a received byte is taken off and dropped, a receive
// error is read off the port, which clears it. False for the other callback types, which the
// line handles itself.
inline bool serintpt_discard(LPORT lport, WORD type) {
    switch (type) {
    case ASYNC_INT_RX: {
        BYTE byte = 0;
        AsyncReceiveChar(lport, &byte);
        return true;
    }
    case ASYNC_INT_RXERROR:
        AsyncGetPortStatus(lport, PSR_ERROR);
        return true;
    default:
        return false;
    }
}
