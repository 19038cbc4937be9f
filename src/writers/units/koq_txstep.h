// The transmit interrupt, the buffer open and the transmit task's steps (hold, free, burst) both
// serial display families run on their ports: each family keeps its own port record and
// buffer, the steps over them are one. The record needs the transmit indexes
// (_tx_put, _tx_get, _tx_bytecount, _tx_state), tx_cut, tx_timeout_said, cs_tx and the
// transmit task's mailbox.
#pragma once

#include "comm/serial/async.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "port/win32.h"
#include "util/snprintf.h"
#include "writers/serport.h"
#include "writers/sertx.h"
#include "writers/units/koq_msge.h"
#include "writers/units/koqesc.h"

// One serial event of the port: a transmit sends the burst's next byte (a byte that cannot be
// written ends the message), holds a delay marker for the transmit task (never sent) or reports
// the burst's end to it; a received byte is dropped
// (the units never answer); modem and error events are read off. count is the record's count of
// bytes sent since the last pause.
template <class Port>
void koq_tx_interrupt(WORD lport, WORD type, Port *p, int Port::*count, const BYTE *buffer) {
    switch (type) {
    case ASYNC_INT_TX: {
        // Always under the lock: the transmit task and an open change these indexes too.
        CsHold hold(&p->cs_tx);
        MAILBOX_DATA data = {};
        if (p->_tx_state != TXS_SENDING) {
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            break;
        }
        if (p->_tx_bytecount <= 0 || p->_tx_get >= p->_tx_put) {
            p->_tx_state = TXS_DONE;
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            exec_mailbox_post(&data, &p->tx_task_rdy);
            break;
        }
        p->_tx_bytecount--;
        BYTE b = buffer[p->_tx_get++];
        if (b == SPC_DELAY1_CHAR || b == SPC_DELAY2_CHAR) {
            p->_tx_state = b == SPC_DELAY1_CHAR ? TXS_ADDR_DELAY1 : TXS_ADDR_DELAY2;
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            exec_mailbox_post(&data, &p->tx_task_rdy);
            break;
        }
        (p->*count)++;
        DWORD breaks = comasync_line_breaks(lport);
        AsyncSendChar(lport, b);
        if (comasync_line_breaks(lport) != breaks) {
            // The write failed (the line hung up, say): the message is abandoned whole, as
            // the failure's report says; its rest would reach a reopened line without its
            // start.
            p->_tx_get = p->_tx_put;
            p->_tx_bytecount = 0;
            p->tx_cut = TRUE;
            p->_tx_state = TXS_DONE;
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            exec_mailbox_post(&data, &p->tx_task_rdy);
        }
        break;
    }
    default:
        serport::line_event_read(lport, type);
        break;
    }
}

// Opens the port's transmit buffer for one message: waits up to 500 ms for the buffer token; a
// message still leaving after that is abandoned before the buffer is written again: the byte
// callback is stopped and the indexes reset, so the two never mix on the line. A token the
// transmit task posted just now belongs to the abandoned message and goes too. The line that
// took nothing is the device's or the cable's doing: a warning naming the port and its path,
// said once until a message leaves whole (koq_tx_free), naming the caller's file and line
// (koq_tx_open). Then the buffer is empty and open.
template <class Port> void _koq_tx_open(WORD lport, Port *p, const char *file, int line) {
    if (exec_mailbox_pend(nullptr, &p->tx_open, 500) != RET_OK) {
        _sertx_timeout_say("KOQ", lport, &p->tx_timeout_said, file, line);
        CsHold hold(&p->cs_tx);
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
        exec_mailbox_pend(nullptr, &p->tx_open, 1);
    }
    CsHold hold(&p->cs_tx);
    p->_tx_put = p->_tx_get = 0;
    p->_tx_bytecount = 0;
    p->_tx_state = TXS_OPEN;
    p->tx_cut = FALSE;
}
#define koq_tx_open(lport, p) _koq_tx_open(lport, p, __FILE__, __LINE__)

// Waits ms outside cs_tx (which the caller holds once); true when the message is still the one
// that waited, false when an open abandoned it meanwhile.
template <class Port> bool koq_tx_hold(Port *p, DWORD ms, int state) {
    LeaveCriticalSection(&p->cs_tx);
    exec_mailbox_pend(nullptr, &p->tx_delay, ms);
    EnterCriticalSection(&p->cs_tx);
    return p->_tx_state == state;
}

// The message is out: the buffer is free for the next open; one that left whole ends the line's
// outage. Under cs_tx.
template <class Port> void koq_tx_free(Port *p) {
    if (p->_tx_put > 0 && !p->tx_cut)
        sertx_timeout_over(&p->tx_timeout_said);
    p->_tx_state = TXS_IDLE;
    MAILBOX_DATA data = {};
    exec_mailbox_post(&data, &p->tx_open);
}

// Starts a burst of at most room bytes from get (one at least). The port's byte callback intpt
// looks at the first byte here like at the others, so a marker in front is held, never sent;
// the rest goes from the callback. Under cs_tx.
template <class Port>
void koq_tx_burst(WORD lport, Port *p, int room, void (*intpt)(WORD, WORD, void *)) {
    int left = p->_tx_put - p->_tx_get;
    p->_tx_bytecount = left < room ? left : room;
    if (p->_tx_bytecount < 1)
        p->_tx_bytecount = 1;
    p->_tx_state = TXS_SENDING;
    intpt(lport, ASYNC_INT_TX, nullptr);
    if (p->_tx_state == TXS_SENDING)
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
}
