// Configuration records to the pages in series ("CR"), the "QR" query of one status device or
// GPI input, and the live reports of status devices and GPI inputs.
#pragma once

#include "port/wintypes.h"

// Empties the reply queues of the 8 connections and makes their locks; once.
void wapi_console_message_reply_queue_init();
// Appends one reply of a series to the connection's queue: count (from 0) and total of the
// series, then the record text. A type with nothing to send queues one reply of count 0, total
// 0 and no text.
void _wapi_console_message_reply_queue_put(WORD slot, WORD mtype, WORD count, WORD total,
                                           const BYTE *message, WORD length, BOOL immediate,
                                           const char *file, int line);
#define wapi_console_message_reply_queue_put(slot, mtype, count, total, message, length,           \
                                             immediate)                                            \
    _wapi_console_message_reply_queue_put(slot, mtype, count, total, message, length, immediate,   \
                                          __FILE__, __LINE__)
// Sends the connection's oldest queued reply; TRUE when one was sent or waits for room.
BOOL wapi_console_message_reply_queue_get(WORD slot, BOOL immediate);
// A connection closed: its queued replies go.
void wapi_console_message_reply_queue_clear(WORD slot);

// The dispatcher's handlers of "CR" and "QR".
void wapi_cr_request(WORD slot, const char *user, const BYTE *request, WORD length, WORD served);
void wapi_qr_request(WORD slot, const char *user, const BYTE *request, WORD length);
