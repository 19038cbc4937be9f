// Stand-ins for the web API's request handlers and idle work: each records its call and does
// nothing more, so the dispatcher and the websocket task run whole before the handlers exist.
#include "web/wapi_standins.h"

#include <cstring>
#include <mutex>

#include "log/logger.h"
#include "util/snprintf.h"

WAPI_STANDIN_CALLS wapi_standin_calls;

namespace {

std::mutex calls_lock;

void record(const char *name, WORD slot) {
    std::lock_guard<std::mutex> hold(calls_lock);
    size_t i = wapi_standin_calls.count++;
    if (i >= WAPI_STANDIN_LOG)
        return;
    MySnprintf(wapi_standin_calls.name[i], sizeof wapi_standin_calls.name[i], "%s", name);
    wapi_standin_calls.slot[i] = slot;
}

} // namespace

void wapi_standin_calls_clear() {
    std::lock_guard<std::mutex> hold(calls_lock);
    wapi_standin_calls = {};
}

WAPI_STANDIN_CALLS wapi_standin_calls_get() {
    std::lock_guard<std::mutex> hold(calls_lock);
    return wapi_standin_calls;
}

void wapi_ft_request(WORD slot, const char *, const BYTE *, WORD) {
    record("FT", slot);
}

void wapi_dbc_request(WORD slot, const char *, const BYTE *, WORD) {
    record("DBC", slot);
}

void wapi_ht_request(WORD slot, const char *, const BYTE *, WORD) {
    record("HT", slot);
}

void wapi_cr_request(WORD slot, const char *, const BYTE *, WORD, WORD served) {
    char name[16];
    MySnprintf(name, sizeof name, "CR%u", static_cast<unsigned>(served));
    record(name, slot);
}

void wapi_qr_request(WORD slot, const char *, const BYTE *, WORD) {
    record("QR", slot);
}

void wapi_private_request(WORD slot, const char *, const BYTE *request, WORD) {
    char name[4] = {static_cast<char>(request[0]), static_cast<char>(request[1]), 0, 0};
    record(name, slot);
}

void wapi_pr_request(WORD slot, const char *, BOOL, const BYTE *, WORD) {
    record("PR", slot);
}

void wapi_ir_request(WORD slot, const BYTE *, WORD) {
    record("IR", slot);
}

BOOL webcomm_port_definition_request(WORD slot, WORD index) {
    if (index == 0)
        record("PORTS", slot);
    return FALSE;
}

BOOL wapi_console_message_reply_queue_get(WORD, BOOL) {
    return FALSE;
}

BOOL wapi_record_permission_save_execute() {
    return FALSE;
}

BOOL wapi_zebdbgh_send(WORD) {
    return FALSE;
}

BOOL wapi_term_send(WORD) {
    return FALSE;
}

BOOL wapi_term2_send(WORD) {
    return FALSE;
}

void wapi_console_message_reply_queue_clear(WORD) {}

void wapi_info_request_queue_clear(WORD) {}

void wapi_init_standins() {
    dbg_printf("\nstand-in wapi_init_standins ");
}
