// The serial interrupts of readers whose byte handler cuts the received bytes into a ring that
// their port task works off: where transmit-ready calls send a queued message byte by byte, and
// where messages go out whole from the task.
#pragma once

#include "comm/serial/async.h"
#include "exec/mailbox.h"
#include "exec/report.h"

// Handles one interrupt of logical_port for port p (null when no record holds the port): counts
// the call and each failed read, wakes the task through p->rx_rdy when rx_byte ends a message,
// and lets tx_step send the next byte (the transmit-ready calls stop on a port without a record).
template <typename PORT>
void serial_ring_interrupt(WORD logical_port, WORD type, PORT *p, BYTE *callbacks,
                           BYTE *line_errors, BOOL (*rx_byte)(PORT *, BYTE),
                           void (*tx_step)(PORT *)) {
    __atomic_fetch_add(callbacks, 1, __ATOMIC_RELAXED);
    switch (type) {
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        return;
    case ASYNC_INT_TX:
        if (p)
            tx_step(p);
        else
            AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
        return;
    case ASYNC_INT_RX: {
        BYTE b = 0;
        if (AsyncReceiveChar(logical_port, &b) != 0) {
            __atomic_fetch_add(line_errors, 1, __ATOMIC_RELAXED);
            return;
        }
        if (p && rx_byte(p, b)) {
            MAILBOX_DATA datum = {};
            exec_mailbox_post(&datum, &p->rx_rdy);
        }
        return;
    }
    case ASYNC_INT_RXERROR: {
        BYTE b = 0;
        AsyncReceiveChar(logical_port, &b);
        return;
    }
    default:
        report_error(ERR_FATAL, "");
        return;
    }
}

// Handles one interrupt of logical_port for a reader whose messages go out whole from its task
// (transmit-ready is only turned off) and whose byte handler rx_byte(p, b) cuts the received
// bytes into a ring: each failed read is told to line_error(logical_port), the port's record is
// found with port_of(logical_port) after each byte read (unused(logical_port) says a byte for a
// port without one), and the task is woken through its rx_rdy when a message ends. The four are
// functions or lambdas.
template <typename PORT_OF, typename RX_BYTE, typename UNUSED, typename LINE_ERROR>
void serial_rx_interrupt(WORD logical_port, WORD type, PORT_OF port_of, RX_BYTE rx_byte,
                         UNUSED unused, LINE_ERROR line_error) {
    switch (type) {
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        return;
    case ASYNC_INT_TX:
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
        return;
    case ASYNC_INT_RX: {
        BYTE b = 0;
        if (AsyncReceiveChar(logical_port, &b) != 0) {
            line_error(logical_port);
            return;
        }
        auto *p = port_of(logical_port);
        if (!p) {
            unused(logical_port);
            return;
        }
        if (rx_byte(p, b)) {
            MAILBOX_DATA datum = {};
            exec_mailbox_post(&datum, &p->rx_rdy);
        }
        return;
    }
    case ASYNC_INT_RXERROR: {
        BYTE b = 0;
        AsyncReceiveChar(logical_port, &b);
        return;
    }
    default:
        report_error(ERR_FATAL, "");
        return;
    }
}

// The same for a reader that does not count failed reads.
template <typename PORT>
void serial_rx_interrupt(WORD logical_port, WORD type, PORT *(*port_of)(LPORT),
                         BOOL (*rx_byte)(PORT *, BYTE), void (*unused)(WORD logical_port)) {
    serial_rx_interrupt(logical_port, type, port_of, rx_byte, unused, [](WORD) {});
}
