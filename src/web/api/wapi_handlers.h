// The request handlers the web API dispatcher hands requests to, as one table: the dispatcher
// reads a request's fields only to know its length and its user, the handler does the rest.
// The table starts with the real handlers; tests put recorders in their place while the
// websocket task runs, so each entry is atomic.
#pragma once

#include <atomic>

#include "port/wintypes.h"

// request points at the request's code, length is the bytes the request holds (through its
// last byte); user is the connection's user, already checked.
typedef void (*WAPI_REQUEST_FNC)(WORD slot, const char *user, const BYTE *request, WORD length);
// served: the record codes of the request that name a record type (the first ones); admin:
// the user holds "Admin"; service: the connection came with the service session id (no user).
typedef void (*WAPI_CR_FNC)(WORD slot, const char *user, BOOL admin, BOOL service,
                            const BYTE *request, WORD length, WORD served);
typedef void (*WAPI_PR_FNC)(WORD slot, const char *user, BOOL admin, const BYTE *request,
                            WORD length);
typedef void (*WAPI_IR_FNC)(WORD slot, const BYTE *request, WORD length);
// One port definition of the device-port view to the slot; FALSE when index is past the last.
typedef BOOL (*WAPI_PORT_FNC)(WORD slot, WORD index);

struct WAPI_REQUEST_HANDLERS {
    std::atomic<WAPI_REQUEST_FNC> ft, dbc, ht, qr;
    std::atomic<WAPI_CR_FNC> cr;
    // "UD", "TN", "PC" and "PE" with their private records; a "UD" comes only from an
    // administrator.
    std::atomic<WAPI_REQUEST_FNC> private_records;
    std::atomic<WAPI_PR_FNC> pr;
    std::atomic<WAPI_IR_FNC> ir;
    std::atomic<WAPI_PORT_FNC> port_definition;
};
extern WAPI_REQUEST_HANDLERS wapi_request_handlers;

// The parts of the web API's start beyond the user table: the permission folder, the reply
// queues, the permission database and files, the information request queues.
void wapi_init_handlers();
