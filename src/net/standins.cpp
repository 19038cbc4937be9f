// Stand-ins for the unit network, global network, discovery and set-up, and the changeover: each
// logs "stand-in" and its name and answers "done".
#include "net/standins.h"

#include "cfg/cfgstore.h"
#include "cfg/identity.h"
#include "comm/devsetup.h"
#include "console/reports.h"
#include "core/folders.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/names.h"
#include "util/snprintf.h"
#include "util/strings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

// For calls made every few seconds: the first call only.
static void standin_once(BOOL *said, const char *name) {
    if (!*said)
        standin(name);
    *said = TRUE;
}

void QueryZEB_init() {
    standin("QueryZEB_init");
}

void SetupZEB_init() {
    standin("SetupZEB_init");
}

// The set-up service's least part: the configuration folder it is asked for exists afterwards.
void SetupZEB_cfd_newfolder(const char *path) {
    if (path && path[0])
        fileuser_folder_make(path);
}

void xover_init() {
    standin("xover_init");
}

void QueryZEB_setup() {
    standin("QueryZEB_setup");
}

void SetupZEB_setup() {
    standin("SetupZEB_setup");
}

void _xover_setup_check(int) {
    static BOOL said;
    standin_once(&said, "_xover_setup_check");
}

void xover_simulate3(int) {
    standin("xover_simulate3");
}

namespace {
std::mutex xover_calls_lock;
// Never destroyed: link tasks may still record while the process exits.
std::vector<std::string> &xover_calls = *new std::vector<std::string>;

void xover_call_record(const char *format, ...) {
    char line[48];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(xover_calls_lock);
    if (xover_calls.size() >= 64)
        xover_calls.erase(xover_calls.begin());
    xover_calls.emplace_back(line);
}
} // namespace

void xover_toggle_enable(BYTE user, BOOL enable) {
    xover_call_record("toggle %u %d", user, enable ? 1 : 0);
}

void xover_delay(int16_t delay_time, BOOL refresh) {
    xover_call_record("delay %d %d", delay_time, refresh ? 1 : 0);
}

BOOL xover_master_event(int event) {
    xover_call_record("master %d", event);
    return FALSE;
}

std::vector<std::string> xover_standin_calls(BOOL clear) {
    std::lock_guard<std::mutex> hold(xover_calls_lock);
    std::vector<std::string> v = xover_calls;
    if (clear)
        xover_calls.clear();
    return v;
}

xover_standin_switch xover_standin_active;

xover_standin_switch &xover_standin_switch::operator=(BOOL active) {
    xover_active_status = active ? XAS_ACTIVE : XAS_INACTIVE;
    xover_standin_partner = !active;
    return *this;
}

xover_standin_switch::operator BOOL() const {
    return xover_local_active(MAX_ZEB_NODE);
}

namespace {
constexpr DWORD XOVER_WATCHDOGS = 256;
std::mutex xover_watchdog_lock;
char xover_watchdog_names[XOVER_WATCHDOGS][58];
bool xover_watchdog_used[XOVER_WATCHDOGS];
} // namespace

DWORD xover_watchdog_register(const char *name) {
    std::lock_guard<std::mutex> hold(xover_watchdog_lock);
    for (DWORD h = 0; h < XOVER_WATCHDOGS; h++) {
        if (!xover_watchdog_used[h]) {
            xover_watchdog_used[h] = true;
            snprintf(xover_watchdog_names[h], sizeof xover_watchdog_names[h], "%s",
                     name ? name : "");
            return h;
        }
    }
    report_error(ERR_FATAL, "");
    return XOVER_WATCHDOGS;
}

void xover_watchdog_unregister(DWORD handle) {
    std::lock_guard<std::mutex> hold(xover_watchdog_lock);
    if (handle < XOVER_WATCHDOGS)
        xover_watchdog_used[handle] = false;
}

void SetupZEB_rx_process(BOOL, WORD, DWORD, WORD, const char *, WORD) {
    standin("SetupZEB_rx_process");
}

namespace {
std::mutex received_lock;
// Never destroyed: link tasks may still record while the process exits.
std::vector<std::string> &received = *new std::vector<std::string>;

LONG since(LONG *gtick) {
    LONG now = static_cast<LONG>(read_timer_tick());
    LONG d = now - *gtick;
    *gtick = now;
    return d;
}

// Sends a control text with its ETX on the node's transmit connection; a failure resets the link.
bool transmit_text(WORD node, const char *text) {
    WORD tx;
    EnterCriticalSection(&zebnet_node[node].cs);
    tx = zebnet_node[node].txhdlr.socket;
    LeaveCriticalSection(&zebnet_node[node].cs);
    if (tx == 0xFFFF)
        return false;
    char message[16];
    int n = MySnprintf(message, sizeof message, "%s%c", text, ZEBNET_ETX);
    if (zebnet_send_message(tx, node, message, static_cast<WORD>(n), ZEBNET_SEND_TIMEOUT) !=
        COMERR_OK) {
        zebnet_tx_fail(node);
        return false;
    }
    return true;
}
} // namespace

void _zebnet_transmit_process_restart(WORD, CFGTFR_HOOK *hook, TX_WORKSPACE *workspace, int) {
    *workspace = TX_WORKSPACE{};
    *hook = CFGTFR_HOOK{};
    workspace->cfg_mtype = 0xFFFF;
    workspace->transfer_delay = 20000;
    LONG now = static_cast<LONG>(read_timer_tick());
    workspace->gtick = workspace->console_wait_gtick = workspace->null_message_gtick =
        workspace->console_message_gtick = now;
    hook->gtick = now;
}

BOOL zebnet_transmit_process(WORD node, CFGTFR_HOOK *, TX_WORKSPACE *workspace, LONG *period) {
    ZEBNET_NODE &n = zebnet_node[node];
    *period = 1000;
    EnterCriticalSection(&n.cs);
    bool no_tx = n.txhdlr.socket == 0xFFFF;
    if (no_tx)
        n.reply_request = 0;
    LeaveCriticalSection(&n.cs);
    if (no_tx)
        return FALSE;
    zebnet_hello_probe(node);
    if (__atomic_load_n(&n.request_flag, __ATOMIC_RELAXED) & ZRQ_HLO) {
        __atomic_and_fetch(&n.request_flag, ~ZRQ_HLO, __ATOMIC_RELAXED);
        transmit_text(node, "ZHELLO!");
        return TRUE;
    }
    workspace->null_message_delay += since(&workspace->null_message_gtick);
    if (workspace->null_message_delay < zebnet_txrate)
        return TRUE;
    workspace->null_message_delay = 0;
    DWORD con = ((__atomic_load_n(&n.request_flag, __ATOMIC_RELAXED) >> ZRQ_CON_SHIFT) + 1) & 3;
    __atomic_and_fetch(&n.request_flag, ~ZRQ_CON, __ATOMIC_RELAXED);
    __atomic_or_fetch(&n.request_flag, con << ZRQ_CON_SHIFT, __ATOMIC_RELAXED);
    if (con == 0)
        transmit_text(node, ZEBcona_online() ? "ZCONSOL1" : "ZCONSOL0");
    else if (con == 1)
        transmit_text(node, cfg_file_startup ? "ZSTARTING" : "ZRUNNING");
    return TRUE;
}

WORD zebnet_receive_process(WORD node, char *message, WORD length) {
    struct {
        const char *code;
        WORD length;
    } const known[] = {{"ZHELLO?", 7},  {"ZHELLO!", 7},  {"ZXFERD", 6},   {"ZCONSOL1", 8},
                       {"ZCONSOL2", 8}, {"ZCONSOL0", 8}, {"ZRUNNING", 8}, {"ZSTARTING", 9},
                       {"ZNULL", 5},    {"ZREBOOT", 7}};
    for (const auto &k : known) {
        if (length < k.length || memcmp(message, k.code, k.length) != 0)
            continue;
        if (strcmp(k.code, "ZHELLO?") == 0)
            __atomic_or_fetch(&zebnet_node[node].request_flag, ZRQ_HLO, __ATOMIC_RELAXED);
        return 1;
    }
    std::lock_guard<std::mutex> hold(received_lock);
    if (received.size() >= 64)
        received.erase(received.begin());
    received.emplace_back(message, length);
    return 0;
}

std::vector<std::string> zebnet_standin_received(BOOL clear) {
    std::lock_guard<std::mutex> hold(received_lock);
    std::vector<std::string> v = received;
    if (clear)
        received.clear();
    return v;
}
