// Stand-ins for the unit network, global network, discovery and set-up, and the changeover: each
// logs "stand-in" and its name and answers "done".
#include "net/standins.h"

#include "cfg/identity.h"
#include "comm/devsetup.h"
#include "comm/netset.h"
#include "comm/tcpip.h"
#include "core/folders.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/names.h"
#include "util/snprintf.h"
#include "util/strings.h"

#include <arpa/inet.h>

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

void gblnet_init() {
    standin("gblnet_init");
}

BOOL zebnet_init() {
    standin("zebnet_init");
    return TRUE;
}

void xover_init() {
    standin("xover_init");
}

BOOL ndfhdl_execute() {
    standin("ndfhdl_execute");
    return TRUE;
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

xover_standin_switch xover_standin_active;
void (*zebnet_variable_update_observer)(const char *name) = nullptr;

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

void zebnet_variable_update_request(const char *name) {
    if (zebnet_variable_update_observer)
        zebnet_variable_update_observer(name);
}

void (*zebnet_cfg_update_observer)(const char *record, WORD length, WORD source) = nullptr;

void zebnet_cfg_update_request(const char *record, WORD length, WORD source,
                               BOOL (*)(char *, WORD *, WORD, WORD, WORD)) {
    if (zebnet_cfg_update_observer)
        zebnet_cfg_update_observer(record, length, source);
    static BOOL said;
    standin_once(&said, "zebnet_cfg_update_request");
}

DWORD zebnet_traffic_log[4];

void zebnet_traffic_log_update2() {
    __atomic_add_fetch(&zebnet_traffic_log[0], 1, __ATOMIC_RELAXED);
}

void SetupZEB_rx_process(BOOL, WORD, DWORD, WORD, const char *, WORD) {
    standin("SetupZEB_rx_process");
}

void _zebnet_IO_name_update(BOOL, MEMIDX, MEMIDX, const char *, WORD, const char *, WORD,
                            const char *, int) {
    static std::atomic<BOOL> said{FALSE};
    if (!said.exchange(TRUE))
        standin("_zebnet_IO_name_update");
}

void zebnet_standin_nodes_set(const std::vector<UIP_IDIP> &nodes, DWORD local_ip) {
    zebnet_node_table_init();
    for (const UIP_IDIP &entry : nodes) {
        WORD node = zebnet_node_create(entry.id);
        if (node >= MAX_ZEB_NODE)
            break;
        zebnet_node_id_set(node, entry.id);
        zebnet_node[node].cur_ip_address = entry.ipa;
        zebnet_node[node].state = static_cast<ZEBNET_NODE_STATE>(entry.state);
    }
    TCPIP_installed = local_ip != 0;
    comtcpip_number_network_devices = local_ip != 0 ? 1 : 0;
    comtcpip_network_device[COMTCPIP_EPORT_ZEBNET] = 0;
    snprintf(ifinfo[0].name, sizeof ifinfo[0].name, "%s", local_ip != 0 ? "eth0" : "");
    ifinfo[0].ip_addr = htonl(local_ip);
}

void zebnet_node_queues_empty(WORD node) {
    if (node >= MAX_ZEB_NODE)
        return;
    ZEBNET_NODE &n = zebnet_node[node];
    n.msg_queue = n.xpt_queue = n.sdr_queue = n.orq_queue = n.dimsg_queue = {0xFFFF, 0xFFFF};
    n.msg_queue_count = n.xpt_queue_count = n.sdr_queue_count = n.orq_queue_count =
        n.dimsg_queue_count = 0;
}

namespace {
std::mutex dimsg_lock;
std::vector<std::string> dimsgs;
std::atomic<DWORD> user_refreshes{0};
} // namespace

void zebnet_wapi_user_refresh_request() {
    user_refreshes++;
}

BOOL zebnet_dimsg_update_queue(WORD, const char *message, WORD length) {
    std::lock_guard<std::mutex> hold(dimsg_lock);
    if (dimsgs.size() >= 64)
        dimsgs.erase(dimsgs.begin());
    dimsgs.emplace_back(message, length);
    return TRUE;
}

DWORD zebnet_standin_user_refreshes() {
    return user_refreshes;
}

std::vector<std::string> zebnet_standin_dimsgs(BOOL clear) {
    std::lock_guard<std::mutex> hold(dimsg_lock);
    std::vector<std::string> v = dimsgs;
    if (clear)
        dimsgs.clear();
    return v;
}
