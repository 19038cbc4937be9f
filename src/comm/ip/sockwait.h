// Socket event waits: a task that must react to data on several sockets (TCP handles and UDP
// handles) and to messages other tasks post to it waits on all of them at once. Owns the table
// of 128 wait users, each with an eventfd, a list of registered sockets with their receive
// functions and a queue of posted messages.
#pragma once

#include "comm/comerr.h"
#include "comm/ip/udp.h"
#include "port/locklevel.h"
#include "port/wintypes.h"

constexpr WORD MAX_EVENTWAIT_USER = 128;
constexpr WORD MAX_COM_SOCKET = 256; // entries per user; also "no entry"

// Result bits of a wait.
constexpr WORD COMEVW_NULL = 0;
constexpr WORD COMEVW_MSG = 1;       // a registered socket had data; its receive function ran
constexpr WORD COMEVW_EVENT = 2;     // a posted message waits
constexpr WORD COMEVW_MSG_ERR = 4;   // a registered socket is in an exception state
constexpr WORD COMEVW_EVENT_ERR = 8; // the eventfd is in an exception state

typedef struct {
    WORD port_idx;
    WORD device_no; // NULL_COMWAIT_DEVICE for a UDP handle
    int sockidx;    // TCP: the TCP layer's handle; UDP: the socket itself
    BOOL tcp;
    COMEVENT_RXFNC rxfnc;
} SOCKET_LIST;

// The step counters of the waits (indexes 96 to 120 are used), 8 bits each, wrapping.
extern BYTE comEventWait_counter[128];

// Fresh table: every user free, no sockets, empty queues. Eventfds made earlier stay open.
void comEventWait_init();
// Takes the next free user (0, 1, 2, ...); its eventfd is made at the slot's first use.
// No free user or no eventfd is fatal.
WORD comEventWait_user_register();
// Registers a socket with a user; a socket the user already holds keeps its entry (its port,
// device and receive function are renewed). Returns the entry's index, or MAX_COM_SOCKET with
// a warning when the user holds 255 entries or the user is not registered.
WORD comEventWait_socket_register(WORD user, WORD port_idx, WORD device_no, int sockidx, BOOL isTcp,
                                  COMEVENT_RXFNC rxfnc);
// Takes a socket out of a user's waits (a device that is gone); one it does not hold is left.
void comEventWait_socket_unregister(WORD user, int sockidx, BOOL isTcp);
// Gives the user back; its eventfd stays with the slot. A user of 128 or more is fatal.
void comEventWait_unregister(WORD user);
// One wait of at most timeout ms on every registered socket and the eventfd: serves the first
// ready socket (COMERR_OK, bit 1, *tcp its kind), else reports a posted message
// (COMERR_INTERTASK, bit 2); COMERR_RCVTIMEOUT with the result word untouched when idle.
COMERR comEventMultipleWait(WORD user, WORD *result_bitmap, BOOL *tcp, DWORD timeout);
// Queues a message (at most 240 bytes) for the user and signals its eventfd.
void comEventWaitSetEvent(WORD user, WORD msgType, const void *message, WORD message_length);
// Waits, and when a message was posted hands out the first one (COMERR_INTERTASK); the
// eventfd is cleared once the queue is empty.
WORD comEventWaitGetEvent(WORD user, WORD timeout, WORD *result_bitmap, BOOL *tcp, WORD *msgType,
                          void *message_buffer, WORD message_buffer_length);
// Reads the eventfd once, which resets its count.
void comEventMultipleWaitUserEventClear(WORD user, int event_handle);
void comEventWaitClear(int fd);
// GetTickCount less EntryTime.
DWORD getElapsed(DWORD EntryTime);
// The user's eventfd, -1 before its first registration.
int comEventWait_eventfd(WORD user);
