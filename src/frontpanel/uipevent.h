// The front panel's data events: every transport, driver and board layer reports its activity
// with uip_data_event, which copies the event into a bounded per-port queue and wakes the
// port's link task; the task takes one event at a time with uip_data_event_retrieve and hands
// it to the executor. Owns the queues and their limits.
#pragma once

#include <cstdarg>

#include "comm/ip/tcpip.h"
#include "comm/ip/udp2.h"
#include "core/comled.h"
#include "net/setup/setupzeb.h"
#include "port/wintypes.h"

// The kinds of data events (the lower layers name those they report).
constexpr WORD UIPDEVT_PANEL_RESTART = 0;
constexpr WORD UIPDEVT_FIRMWARE_REQUEST = 1;
constexpr WORD UIPDEVT_PAGE_CHANGE = 2;
constexpr WORD UIPDEVT_DATA_ENTRY = 3;
constexpr WORD UIPDEVT_VCTX = 15;
constexpr WORD UIPDEVT_VCRX = 16;
constexpr WORD UIPDEVT_WSCTX = 17;
constexpr WORD UIPDEVT_WSCRX = 18;
constexpr WORD UIPDEVT_TICK = 19;
constexpr WORD UIPDEVT_IPPORT_TIMEOUT = 20;
constexpr WORD UIPDEVT_USER_MESSAGE = 21;
constexpr WORD UIPDEVT_SUMMARY_MESSAGE = 22;
constexpr WORD UIPDEVT_CELL_WRITE = 23;
constexpr WORD UIPDEVT_PAGE_REFRESH = 24;
constexpr WORD UIPDEVT_NEW_GPI_PORT = 26;
constexpr WORD UIPDEVT_GPI_OUTPUT_CHANGE = 27;
constexpr WORD UIPDEVT_GPI_INPUT_CHANGE = 28;
constexpr WORD MAX_UIP_DATA_EVENT = 30;
static_assert(UIPDEVT_COMLED_CHANGE == 4 && UIPDEVT_NEW_IPPORT == 5 && UIPDEVT_IPRX == 12 &&
              UIPDEVT_UDPRX == 14 && UIPDEVT_TIMER_PREVAL == 25 && UIPDEVT_LED_CHANGE == 29);

// The kind's name for traces ("?" beyond the last kind).
const char *uip_data_event_name(WORD kind);
// The lock that keeps the front panel's debug dumps and trace lines together; taken before a
// queue's lock, never while one is held.
void uip_debug_lock();
void uip_debug_unlock();

constexpr int MAX_DATA_EVENT_PARAM = 8;
constexpr WORD NULL_DEVNAME = 0xFFFF;
constexpr int UIP_DATA_EVENT_BUFFER = 64;

// One queued event: the values, then the texts with their NULs, in buffer.
struct UIP_DATA_EVENT_INFO {
    WORD line;
    WORD name1; // position of the first text in buffer, NULL_DEVNAME for none
    WORD name2;
    DWORD gtick; // when it was queued
    BYTE buffer[UIP_DATA_EVENT_BUFFER];
};

// How many events one port's queue can hold whatever the limits say: the queue never grows
// beyond it, so with a higher limit (or none) the oldest event still goes first.
constexpr int UIP_EVENT_QUEUE_POOL = 16384;

// Queues one event on port_no with count (0-8) values and up to two texts (null for none);
// TRUE when queued. Never waits for the panel: a full queue loses its oldest event.
BOOL uip_data_event_values(WORD port_no, WORD kind, int line, const char *name1, const char *name2,
                           WORD count, const DWORD *values);
// The same with the values as arguments (each a 32-bit value).
BOOL uip_data_event(WORD port_no, WORD kind, int line, const char *name1, const char *name2,
                    int count, ...);
// As the lower layers' slots call it (no result).
void uip_data_event_slot(WORD port_no, WORD kind, int line, const char *name1, const char *name2,
                         WORD count, const DWORD *values);

// Takes the oldest event of the port and hands it to the executor; its kind goes to kind
// (when given). The executor's result; FALSE when nothing was queued.
BOOL uip_data_event_retrieve(WORD port_no, WORD *kind);
// Events waiting on the port.
WORD uip_data_event_queue_length(WORD port_no);
// Empties the port's queue (at initialisation, before anything reports).
void uip_data_event_queue_clear(WORD port_no);

// The executor the queue hands each event to (port, kind, line, texts ("" for none), count,
// values); until one is installed, events are taken and dropped.
typedef BOOL (*UIP_DATA_EVENT_EXECUTOR)(WORD port_no, WORD kind, WORD line, const char *name1,
                                        const char *name2, WORD count, const DWORD *values);
void uip_data_event_executor_register(UIP_DATA_EVENT_EXECUTOR executor);
// Called after an event is queued (and after a retrieve that leaves events): wakes the port's
// link task. Nothing until the task is there.
void uip_data_event_wake_register(void (*wake)(WORD port_no));

// Socket traffic reports of the readers: IP type 0, the socket and its expected interval.
void uip_tcpip_tx_event(WORD socket, DWORD timeout);
void uip_tcpip_rx_event(WORD socket, DWORD timeout);
