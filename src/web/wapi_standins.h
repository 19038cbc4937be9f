// Stand-ins for the web API's request handlers and idle work that later parts of the web server
// build: each consumes its request as the protocol lays it out, records the call for tests and
// answers "nothing done". Replaced in place when the handlers are built.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

// The last calls, newest last, as "NAME slot" texts; tests read and clear them.
constexpr size_t WAPI_STANDIN_LOG = 32;
struct WAPI_STANDIN_CALLS {
    char name[WAPI_STANDIN_LOG][16];
    WORD slot[WAPI_STANDIN_LOG];
    size_t count; // calls since the last clear (only the first WAPI_STANDIN_LOG are kept)
};
extern WAPI_STANDIN_CALLS wapi_standin_calls;
void wapi_standin_calls_clear();
// A copy taken under the record's lock (the websocket task records while tests read).
WAPI_STANDIN_CALLS wapi_standin_calls_get();

// Request handlers, called once the dispatcher has checked the request's user: request points
// at the request's code, length is the bytes the request holds (through its last byte).
void wapi_ft_request(WORD slot, const char *user, const BYTE *request, WORD length);
void wapi_dbc_request(WORD slot, const char *user, const BYTE *request, WORD length);
void wapi_ht_request(WORD slot, const char *user, const BYTE *request, WORD length);
// served: the record codes of the request that name a record type (the first ones).
void wapi_cr_request(WORD slot, const char *user, const BYTE *request, WORD length, WORD served);
void wapi_qr_request(WORD slot, const char *user, const BYTE *request, WORD length);
// "UD", "TN", "PC" and "PE" with their private records; a "UD" comes only from an administrator.
void wapi_private_request(WORD slot, const char *user, const BYTE *request, WORD length);
void wapi_pr_request(WORD slot, const char *user, BOOL admin, const BYTE *request, WORD length);
void wapi_ir_request(WORD slot, const BYTE *request, WORD length);
// One port definition of the device-port view to the slot; FALSE when index is past the last.
BOOL webcomm_port_definition_request(WORD slot, WORD index);

// Idle work of the websocket task; each TRUE when it sent or saved something.
BOOL wapi_console_message_reply_queue_get(WORD slot, BOOL immediate);
BOOL wapi_record_permission_save_execute();
BOOL wapi_zebdbgh_send(WORD slot);
BOOL wapi_term_send(WORD slot);
BOOL wapi_term2_send(WORD slot);
// A slot closed: its queued replies and information requests go.
void wapi_console_message_reply_queue_clear(WORD slot);
void wapi_info_request_queue_clear(WORD slot);
// The parts of the web API's start that later parts build (permission folder, reply queues,
// permission files, information request queues).
void wapi_init_standins();
