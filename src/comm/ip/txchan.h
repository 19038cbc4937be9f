// Buffered TCP transmit channels: eight channels that gather one task's small messages for one
// connection into a 1024-byte buffer and hand it to the TCP layer in one piece, with three
// tries 250 ms apart when a send times out.
#pragma once

#include "comm/comerr.h"
#include "port/wintypes.h"

constexpr WORD MAX_TCPTX_USER = 8;
constexpr WORD TXPTX_BUFFER_SIZE = 1024;

// Shows the bytes about to go out on the caller's debug output.
typedef void (*TXPTXPRN_FNC)(char *str, BYTE *message, WORD length);

struct TCPTX_CTRL {
    BYTE txmsg_buffer[TXPTX_BUFFER_SIZE];
    WORD txmsg_put; // bytes waiting
    TXPTXPRN_FNC prn;
    char *str;
    WORD dbg_level; // send calls in progress
    BOOL inuse;
};

extern TCPTX_CTRL tcptx_ctrl[MAX_TCPTX_USER];

// Once at start: empty table, lock, free list.
void tcptx_init();
// The lowest free channel with an empty buffer, or MAX_TCPTX_USER when all are taken.
WORD tcptx_register(TXPTXPRN_FNC prn, char *str);
void tcptx_unregister(WORD user);
// TRUE when length more bytes would not fit beside those waiting.
BOOL tcptx_nospace(WORD user, WORD length);
// Buffers the message, sending what waits first when it would not fit and everything when
// immediate. A null message flushes. COMERR_BUFFERING when nothing was sent, else the last
// send's result; the bytes of a failed send are dropped. A message longer than the buffer goes
// out on its own after what waits.
COMERR tcptx_send_message(WORD user, WORD socket, const BYTE *message, WORD length, WORD timeout,
                          BOOL immediate);
// One send of what waits (no tries); the buffer empties only when it succeeded.
COMERR tcptx_flush(WORD user, WORD socket, WORD timeout);
// One block to the TCP layer: COMERR_NULL_SOCKET for socket 0xFFFF, COMERR_NOTCPIP without the
// layer, COMERR_OK without sending while "Simulate network" is on.
COMERR send_message(WORD socket, const BYTE *message, WORD length, WORD timeout);
