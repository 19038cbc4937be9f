// The remote logger: one TCP client at a time (port 10022 on every interface by default) gets a
// one-way text stream of the log lines and the lines written for it. Writers copy records into
// a ring of 1024; the logger's task drains it, formats each record and sends it.
#pragma once

#include <atomic>

#include "port/wintypes.h"

// 0 off, 1 hex, 2 hex and ASCII, 3 "DEBUG", 4 "DEBUG_ONLY", 5 "RAW". Every writer reads it, and
// the logger's task ends when it turns 0.
extern std::atomic<WORD> rmtlog_enable;
// Records carry the writer's time of day and the client sees it after the tick.
extern BOOL rmtlog_include_realtime;
// The listen address "host:port"; "0.0.0.0:10022" unless a test sets its own.
extern char rmtlog_listen_port[32];

// The TCP layer as the logger uses it; bound at start-up by the port layer's owner. Results
// are the transport's codes, 0 for success. Until bound, nothing listens and nothing is sent.
struct rmtlog_tcp_hooks_t {
    int (*install)(const char *address, void (*callback)(WORD socket, WORD event_code),
                   WORD *socket);
    int (*send)(WORD socket, const BYTE *data, WORD *length, WORD timeout);
    void (*uninstall)(WORD socket);
    WORD (*local_port)(WORD socket);
    DWORD (*address)(WORD socket); // the far end's IPv4 address, host order; 0 when unknown
    // TRUE when the far end of a new connection may watch the log; otherwise the refusal has
    // been reported and the logger closes it. Unbound: loopback only.
    BOOL (*admit)(WORD socket);
};
extern rmtlog_tcp_hooks_t rmtlog_tcp_hooks;

// Start-up: empty ring, no sockets, no task, the wake event and the hand-over lock.
void rmtlog_init();
// Starts the logger's task when the mode is not 0 and none runs.
void rmtlog_setup();
// Queues count elements of size bytes (one record, at most 1024 bytes: the rest is cut with
// one report) while a client is online; otherwise the data is dropped.
void rmtlog_data(WORD event, WORD line, WORD size, WORD count, const void *data);
// Test hook: sees every byte record handed in while the mode is not 0, client or not.
extern void (*rmtlog_data_hook)(const void *data, WORD count);
// A line for the remote client only, with the log's line prefix rule.
void rmtlog_printf2(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The listener's callback: event code 0 hands a new client to the task.
void rmtlog_conect_callback(WORD socket, WORD event_code);
// Sends the whole message, going on after partial sends; the first failure is returned. With
// socket 0xFFFF nothing is sent and the result is 0.
int rmtlog_send_message(WORD socket, const BYTE *message, WORD length, WORD timeout);
// The task's number, NULL_TASK (512) while none runs.
extern std::atomic<WORD> rmtlog_task_no;
