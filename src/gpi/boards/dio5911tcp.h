// The TCP link of the networked 5911 boards reached on port 10023: one client connection per
// board, "QRRQ" frames with both CRCs checked, reassembly, the 4 s input query of a connected
// board and the 60 s receive timer that takes a silent board offline. A board back online
// (its first valid frame after being offline or reconnected) is reported as a link reset done,
// so that every output is sent to it again.
#pragma once

#include "comm/comerr.h"
#include "gpi/boards/dio5911msg.h"
#include "gpi/boards/dio5911udp.h"
#include "port/wintypes.h"

constexpr WORD MAX_TCP_5911_DEVICE_PER_PORT = 8;
constexpr int32_t RECEIVE_TIMER = 60000;

struct DIO5911TCP_DEVICE {
    BOOL in_use;
    WORD socket; // the TCP layer's handle, 0xFFFF = none
    BOOL connected;
    BOOL registered; // the socket is in the port task's wait
    WORD com_event_user;
    BOOL back_online; // the next valid frame reports the board online again
    DWORD ipaddress;
    int32_t rx_timer_tcp, rx_timer_gtick;
    int32_t tx_background_timer, tx_background_gtick;
    DIO5911TCP_RX rx;
    WORD model;
    WORD tcp_comled_handle;      // the link monitor's entry, 0xFFFF = none
    int32_t uip_rx_report_gtick; // when the front panel was last told of a frame (0 = never)
};

extern DIO5911TCP_DEVICE dio5911tcp_device[MAX_5911_DEVICE_PER_PORT];

void dio5911tcp_init();
// Makes the board's connection to address:10023, its frames read by the event-wait user.
// FALSE with "Too many 5911 devices configured" beyond 8 TCP boards.
// The board's link is watched by the link monitor under its model and name.
BOOL dio5911tcp_device_setup(WORD board, DWORD ipaddress, WORD com_event_user, WORD model,
                             const char *name);
BOOL dio5911tcp_is_tcp(WORD board);
// Puts newly made connections into the port task's wait (the task calls it between waits).
void dio5911tcp_register_pending();
// The socket callback: reads what the connection offers and dispatches whole frames.
COMERR dio5911tcp_receive(WORD port, WORD board, DWORD timeout);
// Frames and sends one control message; FALSE when the connection is down or the send failed.
BOOL dio5911tcp_send(WORD board, const BYTE *message, WORD length);
// Polls connected boards every 4 s and takes silent ones offline; TRUE when a poll was sent.
BOOL dio5911tcp_transmit();
// TRUE when the board is connected and heard from within 60 s: changes may be queued.
BOOL dio5911tcp_online(WORD board);
void dio5911tcp_remove_all();
// A deleted board's connection closes and leaves the port task's wait; the board is no TCP
// board any more. Run by the port's task.
void dio5911tcp_device_remove(WORD board);
