// The status-read TCP client: eight client slots, each a task that keeps one connection to a
// main or backup address, paces its user's requests (a fast interval through the start-up
// phase, a slow one after) and hands every turn of its loop to the user's event handler, in the
// client's own task. The user sends through stsread_message_send and reads the handle that
// stsread_client_socket gives when told that data is ready.
#pragma once

#include "comm/comerr.h"
#include "exec/task.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_STSREAD_CLIENT_PORT = 8;
constexpr WORD STSREAD_NULL = 0xFFFF;

enum CLIENT_DEVICE_EVENT : WORD {
    STSRC_PORT_RESET = 0,
    STSRC_PORT_CONNECTED = 1,
    STSRC_PORT_DISCONNECTED = 2,
    STSRC_TIMED_EVENT = 3,
    STSRC_STARTUP = 4,
    STSRC_MAINLOOP = 5,
    STSRC_RECEIVE = 6,
    STSRC_INIT_FNC = 7,
};

typedef void (*CLIENT_EVENT_HANDLER)(WORD device_port_idx, WORD event);

struct STSREAD_CLIENT {
    TCPLINK link; // the connection: addresses, handles, main and backup
    char router_name[21];
    WORD device_model;
    int32_t startup_timer, startup_timer_gtick, startup_timer_interval;
    int32_t request_timer, request_timer_gtick, request_timer_fast_interval,
        request_timer_slow_interval;
    DWORD comled_timeout;
    WORD rx_timeout;
    WORD client_port_idx;
    TASKHDL task_no;       // atomic access
    BOOL run;              // atomic access
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the slot
    BOOL connected;
    CLIENT_EVENT_HANDLER client_event_handler;
    WORD device_port_idx;
    BYTE ring[16];
};

extern STSREAD_CLIENT stsread_client_port_ctrl[MAX_STSREAD_CLIENT_PORT];
extern BYTE stsread_client_event[128];

// Once, from the user's start-up: every slot free, no task.
BOOL stsread_client_init();
// Binds the router to a slot (a new one, or the router's own on a repeated set-up), hands the
// addresses to its task and starts the task when there is none; *port_idx_ptr gets the slot.
// The ports come from the format (":main[:backup]"), else from ipport1 and ipport2. A set-up
// beyond the slots is refused with a warning (*port_idx_ptr = STSREAD_NULL). Returns TRUE.
BOOL stsread_client_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                          WORD ipport1, WORD ipport2, const char *format, WORD device_model,
                          DEVIDX device_index, BOOL first_device, WORD *port_idx_ptr,
                          WORD device_port_idx, CLIENT_EVENT_HANDLER client_event_handler,
                          WORD rx_timeout, DWORD slow_request_interval, DWORD startup_interval,
                          DWORD fast_request_interval, DWORD comled_timeout);
// Ends the slot's task and waits for it; the task releases the slot and its connection.
BOOL stsread_client_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device,
                           WORD port_idx);
// The slot's current TCP handle (STSREAD_NULL none).
WORD stsread_client_socket(WORD port_idx);
// FALSE once removal has asked the slot's task to end: a user's long wait stops then.
BOOL stsread_client_running(WORD port_idx);
// The slow request interval (ms), from the next reload of the request timer on.
void stsread_client_request_interval_set(WORD port_idx, DWORD interval);
// Sends length bytes on the current handle: COMERR_OK, COMERR_NOHANDLE without a handle,
// COMERR_NOTCPIP without the TCP layer, or the transport's error.
COMERR stsread_message_send(WORD port_idx, const BYTE *buffer, WORD length);
// Debug dump of a message, printable bytes as they are, others as "[%02x]".
void stsread_print_message(WORD port_idx, const char *str, const BYTE *message, WORD length);

DWORD stsread_client_task(USER_PTR slot);
