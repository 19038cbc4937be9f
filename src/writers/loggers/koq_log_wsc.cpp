// The tally logger over websocket (row 156, type 59): the TCP logger's engine with its transport
// exchanged for the websocket client adapter's four slots; each greeting and each line is one
// text message. A host that finds no free slot is reported by name and waits for one while the
// others are written to.
#include "comm/ip/wsclient.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/snprintf.h"
#include "writers/loggers/koq_log.h"

namespace {

constexpr int DEBUG_SIMULATE_NETWORK = 47;
constexpr WORD NULL_SLOT = 0xFFFF;

KOQLOG_STATE koq_logger_wsc_state;

BOOL wsc_install(const KOQLOG_DRIVER &, WORD, KOQ_LOGGER_SOCKET *s) {
    WORD slot = wsclient_user_setup();
    if (slot >= MAX_WSCLIENT_USER) {
        dbg_printf("\n%s: error opening websocket server ", "koq_logger_wsc_install");
        char text[96];
        MySnprintf(text, sizeof text, "KOQ_LOGGER_WSC: no websocket slot free for host %d.%d.%d.%d",
                   (s->ip_address >> 24) & 0xFF, (s->ip_address >> 16) & 0xFF,
                   (s->ip_address >> 8) & 0xFF, s->ip_address & 0xFF);
        report_error(ERR_WARNING, text);
        s->socket = NULL_SLOT;
        s->refused = TRUE;
        return TRUE; // handled: the port goes on with the hosts that have a slot
    }
    s->socket = slot;
    return wsclient_user_install(slot, s->ip_address, s->ip_port, nullptr);
}

void wsc_uninstall(const KOQLOG_DRIVER &, WORD port, KOQ_LOGGER_SOCKET *s) {
    if (debug_flag[DEBUG_SIMULATE_NETWORK])
        return;
    if (debug_flag[19] || debug_flag[65])
        dbg_printf("\nKoqLoggerRemv(%d): prt=%d sock=%d ", __LINE__, port, s->socket);
    wsclient_user_uninstall(s->socket);
    wsclient_user_remove(s->socket);
}

COMERR wsc_send_one(const KOQLOG_DRIVER &, WORD port, WORD socket, const char *text, WORD length) {
    if (debug_flag[19] || debug_flag[65])
        dbg_printf("\nKOQ_LOGGER_WSC[%d] TX:%.*s", port, static_cast<int>(length), text);
    return wsclient_user_send(socket, text, length, 1000);
}

// The connection of a slot is reset by opening it again on the same slot.
void wsc_reset_connection(const KOQLOG_DRIVER &, WORD, KOQ_LOGGER_SOCKET *s) {
    if (s->socket >= MAX_WSCLIENT_USER)
        return;
    wsclient_user_uninstall(s->socket);
    wsclient_user_install(s->socket, s->ip_address, s->ip_port, nullptr);
}

DWORD koq_logger_wsc_task(USER_PTR arg) {
    koqlog_task(koq_logger_wsc_driver, static_cast<WORD>(arg));
    return 0;
}

} // namespace

KOQLOG_PORT koq_logger_wsc_ctrl[MAX_KOQ_LOGGER_WSC];

const KOQLOG_DRIVER koq_logger_wsc_driver = {
    .tag = "KOQ_LOGGER_WSC",
    .lower = "koq_logger_wsc",
    .model = RM_KOQ_LOGWSC,
    .default_port_name = "KOQ_LOGGER_WSC~",
    .greeting = "Quorvel Tally Logger V1.0 online\r\n",
    .port_count = MAX_KOQ_LOGGER_WSC,
    .ports = koq_logger_wsc_ctrl,
    .fixed_format = FALSE,
    .fixed_ip_base = 0,
    .new_socket_change = FALSE,
    .install = wsc_install,
    .uninstall = wsc_uninstall,
    .send_one = wsc_send_one,
    .reset_connection = wsc_reset_connection,
    .hostname = wsclient_user_get_hostname,
    .task = koq_logger_wsc_task,
    .slots_free = wsclient_user_free_count,
    .transport_init = wsclient_user_init,
    .state = &koq_logger_wsc_state,
};
