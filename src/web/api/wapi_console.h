// Configuration records to the pages in series ("CR"), the "QR" query of one status device or
// GPI input, and the live reports of status devices and GPI inputs.
#pragma once

#include "memory/sdvalloc.h"
#include "port/wintypes.h"

// A whole queued reply: "WE", NUL, the series header, "00", NUL, "CM", NUL and the record.
constexpr WORD WAPI_REPLY_SIZE = 420;
// The reply's bytes before the record: "WE\0" "04,cccc,tttt\0" "00\0" "CM\0".
constexpr WORD WAPI_REPLY_HEAD = 22;
// The most one element holds: count and total (4 bytes), the record and its end mark.
constexpr WORD WAPI_REPLY_ELEMENT_MAX = WAPI_REPLY_SIZE - WAPI_REPLY_HEAD + 4;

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
// A connection closed: its queued replies go, and so do the replies still to come from the
// record requests it made.
void wapi_console_message_reply_queue_clear(WORD slot);
// The replies of the external interface port's request executors: the connection they carry is
// the tag the request was queued with, and a reply for a connection since closed is dropped.
void wapi_console_extport_reply_put(BYTE tag, WORD mtype, WORD count, WORD total,
                                    const BYTE *message, WORD length, BOOL immediate);
// Replies waiting in the connection's queue.
WORD wapi_console_message_reply_queue_length(WORD slot);

// The dispatcher's handlers of "CR" and "QR".
// A user who is no administrator gets the series of a type only when an administrator permitted
// it records of that type; a connection of the service session id gets none.
void wapi_cr_request(WORD slot, const char *user, BOOL admin, BOOL service, const BYTE *request,
                     WORD length, WORD served);
void wapi_qr_request(WORD slot, const char *user, const BYTE *request, WORD length);
// Starts the transfer of every record of one type to the connection.
void wapi_console_message_requestEx(WORD slot, const char *user, const char *record_type_name,
                                    WORD mtype);
// Answers a "QR" query (at query, length bytes: type, interface, port, address and the rest)
// to the connection; the bytes the query takes.
WORD wapi_console_message_query_return(WORD slot, const BYTE *query, WORD length, const char *user,
                                       BOOL immediate);

// Live reports to the connections that asked for them: a status device's evaluated text
// changed, or a GPI input of this unit changed.
void wapi_statdev_report_request(SDVIDX statdev_index);
void wapi_gpi_report_request(WORD port, WORD address, WORD state);
