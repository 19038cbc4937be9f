// The serial callback cases the multiviewer lines with a byte-by-byte receiver handle alike:
// all but transmit, which each line paces its own way.
#pragma once

#include "comm/serial/async.h"
#include "port/wintypes.h"

// A received byte goes to rx_byte; an error or a modem change is read off the port, which
// clears it.
inline void serintpt_rest(LPORT lport, WORD type, void (*rx_byte)(LPORT, BYTE)) {
    switch (type) {
    case ASYNC_INT_RX: {
        BYTE byte = 0;
        if (AsyncReceiveChar(lport, &byte) == 0)
            rx_byte(lport, byte);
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
