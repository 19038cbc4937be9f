// The serial interrupts of readers whose byte handler cuts the received bytes into a ring that
// their port task works off: where transmit-ready calls send a queued message byte by byte, and
// where messages go out whole from the task. Also the pieces these are made of, for readers
// whose interrupt differs elsewhere.
#pragma once

#include "comm/serial/async.h"
#include "exec/mailbox.h"
#include "exec/report.h"

// Turns off the transmit-ready calls of logical_port (nothing is waiting to go out).
inline void serial_tx_off(WORD logical_port) {
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
}

// Reads and drops the byte of a receive-error call on logical_port.
inline void serial_rx_drop(WORD logical_port) {
    BYTE b = 0;
    AsyncReceiveChar(logical_port, &b);
}

// Handles one interrupt of logical_port for a reader whose messages go out whole from its task:
// transmit-ready calls are turned off, receive calls go to rx(logical_port) and every other type
// to other(logical_port). The two are functions or lambdas.
template <typename RX, typename OTHER>
void serial_rx_other_interrupt(WORD logical_port, WORD type, RX rx, OTHER other) {
    switch (type) {
    case ASYNC_INT_TX:
        serial_tx_off(logical_port);
        return;
    case ASYNC_INT_RX:
        rx(logical_port);
        return;
    default:
        other(logical_port);
        return;
    }
}

// Handles one receive call of logical_port: a failed read is told to
// line_error(logical_port, code) with the read's code; after a good read the port's record is
// found with port_of(logical_port) (unused(logical_port) says a byte for a port without one),
// and rx_byte(p, b) takes the byte; when it says a message ended, the task is woken through
// p->rx_rdy. The four are functions or lambdas.
template <typename PORT_OF, typename RX_BYTE, typename UNUSED, typename LINE_ERROR>
void serial_rx_take(WORD logical_port, PORT_OF port_of, RX_BYTE rx_byte, UNUSED unused,
                    LINE_ERROR line_error) {
    BYTE b = 0;
    int code = AsyncReceiveChar(logical_port, &b);
    if (code != 0) {
        line_error(logical_port, code);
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
}

// Handles one interrupt of logical_port whose modem-status calls only read the flow state:
// transmit-ready calls go to tx(logical_port), receive calls to rx(logical_port), receive-error
// calls to rx_error(logical_port) and any other type to unknown(). The four are functions or
// lambdas.
template <typename TX, typename RX, typename RX_ERROR, typename UNKNOWN>
void serial_interrupt(WORD logical_port, WORD type, TX tx, RX rx, RX_ERROR rx_error,
                      UNKNOWN unknown) {
    switch (type) {
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        return;
    case ASYNC_INT_TX:
        tx(logical_port);
        return;
    case ASYNC_INT_RX:
        rx(logical_port);
        return;
    case ASYNC_INT_RXERROR:
        rx_error(logical_port);
        return;
    default:
        unknown();
        return;
    }
}

// The same where a receive-error call only drops its byte.
template <typename TX, typename RX, typename UNKNOWN>
void serial_interrupt(WORD logical_port, WORD type, TX tx, RX rx, UNKNOWN unknown) {
    serial_interrupt(logical_port, type, tx, rx, serial_rx_drop, unknown);
}

// Handles one interrupt of logical_port for port p (null when no record holds the port): counts
// the call and each failed read, wakes the task through p->rx_rdy when rx_byte ends a message,
// and lets tx_step send the next byte (the transmit-ready calls stop on a port without a record).
template <typename PORT>
void serial_ring_interrupt(WORD logical_port, WORD type, PORT *p, BYTE *callbacks,
                           BYTE *line_errors, BOOL (*rx_byte)(PORT *, BYTE),
                           void (*tx_step)(PORT *)) {
    __atomic_fetch_add(callbacks, 1, __ATOMIC_RELAXED);
    serial_interrupt(
        logical_port, type,
        [&](WORD lport) {
            if (p)
                tx_step(p);
            else
                serial_tx_off(lport);
        },
        [&](WORD lport) {
            serial_rx_take(
                lport, [&](WORD) { return p; }, rx_byte, [](WORD) {},
                [&](WORD, int) { __atomic_fetch_add(line_errors, 1, __ATOMIC_RELAXED); });
        },
        [] { report_error(ERR_FATAL, ""); });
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
    serial_interrupt(
        logical_port, type, serial_tx_off,
        [&](WORD lport) {
            serial_rx_take(lport, port_of, rx_byte, unused,
                           [&](WORD failed, int) { line_error(failed); });
        },
        [] { report_error(ERR_FATAL, ""); });
}

// The same for a reader that does not count failed reads.
template <typename PORT>
void serial_rx_interrupt(WORD logical_port, WORD type, PORT *(*port_of)(LPORT),
                         BOOL (*rx_byte)(PORT *, BYTE), void (*unused)(WORD logical_port)) {
    serial_rx_interrupt(logical_port, type, port_of, rx_byte, unused, [](WORD) {});
}

// Works off what p's byte handler had handed over when the pass began (a line that never stops
// sending must not hold the task here, or its removal would wait for good): each message is
// copied out of p's ring _rx_buf, its slot given back, and then apply(p, m) takes it.
template <typename PORT, typename APPLY> void serial_ring_drain(PORT *p, APPLY apply) {
    constexpr DWORD slots = sizeof p->_rx_buf / sizeof p->_rx_buf[0];
    const DWORD end = __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
    for (;;) {
        DWORD get = __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE);
        if (get == end)
            break;
        get = (get + 1) % slots;
        auto m = p->_rx_buf[get];
        // The slot goes back only once its message is copied out.
        __atomic_store_n(&p->_rx_get, get, __ATOMIC_RELEASE);
        apply(p, m);
    }
}
