// The global network's peers: the node table with its free stack and lists, client and server
// node definitions, partner pairs, the listener and its accept callback, the node tasks'
// creation and the task messages. A peer's connection or a definition never stops the program:
// a full table, no task number or no local address is a warning and the peer is refused.
#include "net/global/gblnodes.h"

#include <cstring>

#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/frontpanel.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/access.h"
#include "net/global/gblfile.h"
#include "net/global/gblholdoff.h"
#include "net/global/gbllinks.h"
#include "net/global/gblres.h"
#include "net/nodes.h"
#include "util/parse.h"
#include "util/snprintf.h"

GBLNET_NODE gblnet_node[MAX_GBLNET_NODE];
WORD gblnet_nodetop;
std::atomic<WORD> gblnet_manager_task_no{GBLNET_NO_TASK};
DWORD gblnet_manager_ThreadID = 0xFFFFFFFF;
WORD gblnet_server_socket = GBLNET_NO_SOCKET;
std::atomic<LONG> gblnet_startup{0};
std::atomic<BYTE> gblnet_debug_event[MAX_GBLNET_NODE][MAX_GBLNET_EVENT];
std::atomic<BYTE> gblnet_debug_mgr_event[MAX_GBLNET_EVENT];

const char *const gblnet_event_name[20] = {
    "GBLEVT_ROUTER_STARTUP",
    "GBLEVT_ROUTER_CREATE",
    "GBLEVT_ROUTER_DELETE",
    "GBLEVT_ROUTER_UPDATE",
    "GBLEVT_OUTPUT_CREATE",
    "GBLEVT_OUTPUT_DELETE",
    "GBLEVT_OUTPUT_STATUS",
    "GBLEVT_OUTPUT_STSREQ",
    "GBLEVT_CLIENT_RSCREQ",
    "GBLEVT_CLIENT_RSCDEL",
    "GBLEVT_DEL_RESOURCE",
    "GBLEVT_NEW_RESOURCE",
    "GBLEVT_NEW_LOCAL_RESOURCE",
    "GBLEVT_CHG_RESOURCE",
    "GBLEVT_CLIENT_RSCNUL",
    "GBLEVT_CLNTDEF",
    "GBLEVT_CLNTDEF2",
    "GBLEVT_SRVRDEF",
    "GBLEVT_SRQLIST",
    "GBLEVT_PARTNER_DEF",
};

namespace {

constexpr int DEBUG_GBLNET = 0x22;
constexpr DWORD NODE_TASK_STACK = 262144;
constexpr DWORD MANAGER_TASK_STACK = 262144;
constexpr WORD PARTNER_ENTRIES = 2 * MAX_GBLNET_NODE;
constexpr int32_t MESSAGE_EXPIRY = 300000; // the hold-off limit and a minute

WORD gblnet_nodefreelist[MAX_GBLNET_NODE];
// The client and server node lists, in order of definition (under the queue lock).
WORD client_list[MAX_GBLNET_NODE], server_list[MAX_GBLNET_NODE];
WORD client_count, server_count;
// Partner pairs of "SERVERS" lines, both directions (manager only).
struct partner_entry {
    DWORD ip;
    DWORD partner;
};
partner_entry partner_list[PARTNER_ENTRIES];
WORD partner_count;

CRITICAL_SECTION rws_gblnet[2]; // the queue lock pair
bool locks_made;

bool traced() {
    return debug_flag[DEBUG_GBLNET];
}

LONG now() {
    return static_cast<LONG>(read_timer_tick());
}

void address_text(char *out, size_t size, DWORD ip) {
    MySnprintf(out, size, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(ip >> 24),
               static_cast<unsigned long>((ip >> 16) & 255),
               static_cast<unsigned long>((ip >> 8) & 255), static_cast<unsigned long>(ip & 255));
}

// Under the node's lock pair: the record as a fresh node has it.
void gblnet_node_clear(WORD node) {
    GBLNET_NODE &n = gblnet_node[node];
    gblnet_node_lock(node);
    n.ip_address = n.ip_address2 = GBLNET_NO_ADDRESS;
    n.ip_address_string[0] = 0;
    n.partner_node_index = GBLNET_NO_NODE;
    n.ThreadID = 0xFFFFFFFF;
    n.comled_handle = 0xFFFF;
    n.new_socket = n.socket = GBLNET_NO_SOCKET;
    n.task_no = GBLNET_NO_TASK;
    n.txmsg_put = 0;
    n.rxmsg_put = 0;
    queueBM_setup(&n.clnt_rsc_list);
    queueBM_setup(&n.clnt_srq_list);
    queueBM_setup(&n.srvr_opu_list);
    queueBM_setup(&n.srvr_urq_list);
    n.client_node = FALSE;
    n.flag_startup = n.flag_reset = 0;
    n.idle_since = now();
    n.retire = FALSE;
    memset(n.txmsg_buffer, 0, sizeof n.txmsg_buffer);
    gblnet_node_unlock(node);
}

// The free stack changes in the manager only; it is read elsewhere under the queue lock.
WORD node_take() {
    gblnet_queue_lock(GBLOCK_MGNR);
    WORD node = gblnet_nodetop ? gblnet_nodefreelist[--gblnet_nodetop] : GBLNET_NO_NODE;
    gblnet_queue_unlock(GBLOCK_MGNR);
    if (node != GBLNET_NO_NODE)
        gblnet_node_clear(node);
    return node;
}

void node_give_back(WORD node) {
    gblnet_node_clear(node);
    gblnet_queue_lock(GBLOCK_MGNR);
    gblnet_nodefreelist[gblnet_nodetop++] = node;
    gblnet_queue_unlock(GBLOCK_MGNR);
}

// Appends node to a list once.
void list_append(WORD *list, WORD *count, WORD node) {
    for (WORD i = 0; i < *count; i++)
        if (list[i] == node)
            return;
    list[(*count)++] = node;
}

void list_remove(WORD *list, WORD *count, WORD node) {
    WORD put = 0;
    for (WORD i = 0; i < *count; i++)
        if (list[i] != node)
            list[put++] = list[i];
    *count = put;
}

bool in_manager() {
    return GetCurrentThreadId_raw() == gblnet_manager_ThreadID;
}

// A manager-only operation run elsewhere is the program's own fault.
bool manager_only() {
    if (in_manager())
        return true;
    report_error(ERR_FATAL, "");
    return false;
}

// A task for the node: its number, its message queue and its thread. FALSE (warned) when none
// could be made; the caller refuses the peer.
bool node_task_create(WORD node, BOOL client) {
    GBLNET_NODE &n = gblnet_node[node];
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK) {
        report_error(ERR_WARNING, "Task handles exhausted: global network peer refused");
        return false;
    }
    exec_message_setup_ex2(task, TRUE, TRUE, MESSAGE_EXPIRY);
    n.task_no = task;
    if (_exec_task_create_ex(task, client ? gblnet_client_task : gblnet_server_task,
                             NODE_TASK_STACK, 1, 0, 0, node, node, TRUE, __FILE__,
                             __LINE__) != RET_OK) {
        n.task_no = GBLNET_NO_TASK;
        exec_message_setup(task, FALSE);
        exec_task_unassign(task);
        report_error(ERR_WARNING, "Global network task not started: peer refused");
        return false;
    }
    return true;
}

void post(TASKHDL task, WORD count, const WORD *message, const char *lost) {
    if (task >= GBLNET_NO_TASK) {
        if (traced())
            dbg_printf("%s", lost);
        return;
    }
    exec_message_send(task, GBLNET_MSGTYPE, message, static_cast<WORD>(count * 2));
}

void close_socket(WORD socket) {
    if (socket != GBLNET_NO_SOCKET)
        TCPIPUninstall(socket);
}

} // namespace

DWORD gblnet_local_address() {
    // The interface setting may change while the port listens: read whole.
    DWORD ip = _zebnet_get_local_IPDW(
        __atomic_load_n(&comtcpip_network_device[COMTCPIP_EPORT_GBLNET], __ATOMIC_RELAXED));
    return ip == 0xFFFFFFFF ? 0 : ip;
}

void gblnet_queue_lock(WORD) {
    EnterCriticalSection(&rws_gblnet[0]);
    EnterCriticalSection(&rws_gblnet[1]);
}

void gblnet_queue_unlock(WORD) {
    LeaveCriticalSection(&rws_gblnet[1]);
    LeaveCriticalSection(&rws_gblnet[0]);
}

void gblnet_node_lock(WORD node) {
    EnterCriticalSection(&gblnet_node[node].rws_gblnet[0]);
    EnterCriticalSection(&gblnet_node[node].rws_gblnet[1]);
}

void gblnet_node_unlock(WORD node) {
    LeaveCriticalSection(&gblnet_node[node].rws_gblnet[1]);
    LeaveCriticalSection(&gblnet_node[node].rws_gblnet[0]);
}

void gblnet_init() {
    if (!locks_made) {
        InitializeCriticalSection(&rws_gblnet[0], 0x44);
        InitializeCriticalSection(&rws_gblnet[1], 0x45);
        for (GBLNET_NODE &n : gblnet_node) {
            InitializeCriticalSection(&n.rws_gblnet[0], 0x46);
            InitializeCriticalSection(&n.rws_gblnet[1], 0x47);
        }
        locks_made = true;
    }
    gblnet_queue_lock(GBLOCK_MGNR);
    client_count = server_count = 0;
    partner_count = 0;
    gblnet_queue_unlock(GBLOCK_MGNR);
    gblnet_nodetop = 0;
    for (WORD i = MAX_GBLNET_NODE; i-- > 0;)
        gblnet_nodefreelist[gblnet_nodetop++] = i;
    for (WORD i = 0; i < MAX_GBLNET_NODE; i++)
        gblnet_node_clear(i);
    gblnet_manager_task_no = GBLNET_NO_TASK;
    gblnet_manager_ThreadID = 0xFFFFFFFF;
    gblnet_server_socket = GBLNET_NO_SOCKET;
    gblnet_startup = 0;
    gblnet_debug_counters_clear();
    gblnet_resource_init();
    gblnet_wait_init();
}

BOOL gblnet_setup() {
    if (gblnet_manager_task_no != GBLNET_NO_TASK)
        return FALSE;
    dbg_page_type_enable("GBLNET");
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK) {
        report_error(ERR_FATAL, "Task handles exhausted");
        return FALSE;
    }
    exec_message_setup_ex2(task, TRUE, TRUE, MESSAGE_EXPIRY);
    gblnet_manager_task_no = task;
    if (_exec_task_create_ex(task, gblnet_manager_task, MANAGER_TASK_STACK, 1, 0, 0, 0, 0, TRUE,
                             __FILE__, __LINE__) != RET_OK) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (gblnet_server_socket == GBLNET_NO_SOCKET) {
        char address[24];
        MySnprintf(address, sizeof address, "0.0.0.0:%u", static_cast<unsigned>(GBLNET_PORT));
        WORD handle = GBLNET_NO_SOCKET;
        COMERR r = TCPIPInstall(0, address, gblnet_server_callback, 0, SERVER_MODE, &handle);
        if (r != COMERR_OK) {
            char text[48];
            MySnprintf(text, sizeof text, "Server setup error %lu", static_cast<unsigned long>(r));
            report_error(ERR_SOFTWARE, text);
        } else {
            gblnet_server_socket = handle;
        }
    }
    return TRUE;
}

// Both definition handlers start the network first; a network started just now is given a
// moment so its manager takes the first message.
static void setup_then(WORD count, const WORD *message) {
    if (gblnet_setup())
        Sleep(500);
    _gblnet_manager_task_post(count, message);
}

void gblnet_clnt_define(WORD, char *, char *, DWORD p1, DWORD p2, DWORD) {
    if (p2 == 0) {
        WORD m[4] = {4, GBLEVT_CLNTDEF, static_cast<WORD>(p1 >> 16), static_cast<WORD>(p1)};
        setup_then(4, m);
    } else {
        WORD m[6] = {6,
                     GBLEVT_CLNTDEF2,
                     static_cast<WORD>(p1 >> 16),
                     static_cast<WORD>(p1),
                     static_cast<WORD>(p2 >> 16),
                     static_cast<WORD>(p2)};
        setup_then(6, m);
    }
}

void gblnet_partner_define(WORD, char *, char *, DWORD p1, DWORD p2, DWORD) {
    WORD m[6] = {6,
                 GBLEVT_PARTNER_DEF,
                 static_cast<WORD>(p1 >> 16),
                 static_cast<WORD>(p1),
                 static_cast<WORD>(p2 >> 16),
                 static_cast<WORD>(p2)};
    setup_then(6, m);
}

void gblnet_server_callback(WORD socket, WORD event_code) {
    if (!TCPIP_installed)
        return;
    if (event_code != SERVER_CONNECT_REQ)
        return;
    // No address of our own (a pulled cable): the peer cannot be told apart from this unit.
    if (gblnet_local_address() == 0) {
        report_error(ERR_WARNING, "Global network: no local address, connection refused");
        close_socket(socket);
        return;
    }
    const char *host = TCPIPgetHostname(socket);
    if (!host || !host[0]) {
        report_error(ERR_WARNING, "server_callback: ip address unknown");
        close_socket(socket);
        return;
    }
    DWORD ip = get_dword_ip_address(host);
    if (ip == 0 || ip == 0xFFFFFFFF) {
        if (traced())
            dbg_printf("\ngblnet server_callback: bad address %s ", host);
        close_socket(socket);
        return;
    }
    // Loopback, the units "GNDF.TXT" and the address file name, or with "gblnet_open" any.
    if (!__atomic_load_n(&gblnet_open, __ATOMIC_RELAXED) && !access_loopback(ip) &&
        !ndfhdl_unit_named(ip) && !zebnet_node_configured(ip)) {
        access_refusal_report(GBLNET_PORT, "Global network", ip,
                              "not a unit GNDF.TXT or IP.ID names (gblnet_open=on takes any)");
        close_socket(socket);
        return;
    }
    WORD m[5] = {5, GBLEVT_SRVRDEF, static_cast<WORD>(ip >> 16), static_cast<WORD>(ip), socket};
    if (gblnet_manager_task_no == GBLNET_NO_TASK ||
        exec_message_send(gblnet_manager_task_no, GBLNET_MSGTYPE, m, sizeof m) == 0xFFFF)
        close_socket(socket);
}

void gblnet_clnt_define_execute(WORD lockusr, DWORD ip, DWORD ip2) {
    if (!manager_only())
        return;
    DWORD own = gblnet_local_address();
    if (own == 0) {
        report_error(ERR_WARNING, "Global network: no local address, definition refused");
        return;
    }
    if (ip == own || zebnet_partner2(ip))
        return;
    if (gblnet_node_find(lockusr, TRUE, ip, TRUE) != GBLNET_NO_NODE)
        return;
    WORD node = node_take();
    if (node == GBLNET_NO_NODE) {
        report_error(ERR_WARNING, "GBLNET client node setup failed");
        return;
    }
    GBLNET_NODE &n = gblnet_node[node];
    gblnet_node_lock(node);
    n.ip_address = ip;
    n.ip_address2 = ip2 ? ip2 : GBLNET_NO_ADDRESS;
    address_text(n.ip_address_string, sizeof n.ip_address_string, ip);
    n.client_node = TRUE;
    gblnet_node_unlock(node);
    // The partner, when its node exists already, and this node name each other.
    if (ip2) {
        WORD other = gblnet_node_find(lockusr, TRUE, ip2, TRUE);
        if (other != GBLNET_NO_NODE) {
            gblnet_node_lock(other);
            gblnet_node[other].partner_node_index = node;
            gblnet_node[other].ip_address2 = ip;
            gblnet_node_unlock(other);
            gblnet_node_lock(node);
            n.partner_node_index = other;
            gblnet_node_unlock(node);
        }
    }
    gblnet_queue_lock(lockusr);
    list_append(client_list, &client_count, node);
    gblnet_queue_unlock(lockusr);
    gblnet_node_lock(node);
    bool started = n.task_no != GBLNET_NO_TASK || node_task_create(node, TRUE);
    gblnet_node_unlock(node);
    if (!started) {
        gblnet_queue_lock(lockusr);
        list_remove(client_list, &client_count, node);
        gblnet_queue_unlock(lockusr);
        node_give_back(node);
        return;
    }
    uip_glbnet_update();
}

void gblnet_partner_define_execute(DWORD ip1, DWORD ip2) {
    if (!manager_only())
        return;
    for (auto [a, b] : {std::pair{ip1, ip2}, std::pair{ip2, ip1}}) {
        bool known = false;
        for (WORD i = 0; i < partner_count; i++)
            if (partner_list[i].ip == a) {
                partner_list[i].partner = b;
                known = true;
            }
        if (known)
            continue;
        if (partner_count >= PARTNER_ENTRIES) {
            report_error(ERR_WARNING, "Global network: partner list full");
            return;
        }
        partner_list[partner_count++] = {a, b};
    }
}

BOOL gblnet_partner_server_lookup(WORD lockusr, DWORD ip, DWORD *partner_ip, WORD *partner_node) {
    for (WORD i = 0; i < partner_count; i++)
        if (partner_list[i].ip == ip) {
            *partner_ip = partner_list[i].partner;
            *partner_node = gblnet_node_find(lockusr, FALSE, *partner_ip, FALSE);
            return TRUE;
        }
    return FALSE;
}

void gblnet_srvr_define_execute(WORD lockusr, DWORD ip, WORD socket) {
    if (!manager_only())
        return;
    if (ip == gblnet_local_address()) {
        close_socket(socket);
        return;
    }
    WORD node = gblnet_node_find(lockusr, FALSE, ip, FALSE);
    bool fresh = node == GBLNET_NO_NODE;
    if (fresh)
        node = node_take();
    if (node == GBLNET_NO_NODE) {
        report_error(ERR_WARNING, "GBLNET server node setup failed");
        close_socket(socket);
        return;
    }
    GBLNET_NODE &n = gblnet_node[node];
    DWORD partner_ip = 0;
    WORD partner = GBLNET_NO_NODE;
    if (gblnet_partner_server_lookup(lockusr, ip, &partner_ip, &partner) &&
        partner != GBLNET_NO_NODE && partner != node) {
        gblnet_node_lock(partner);
        gblnet_node[partner].ip_address2 = ip;
        gblnet_node[partner].partner_node_index = node;
        gblnet_node_unlock(partner);
        gblnet_node_lock(node);
        n.ip_address2 = partner_ip;
        n.partner_node_index = partner;
        gblnet_node_unlock(node);
    }
    gblnet_node_lock(node);
    n.ip_address = ip;
    address_text(n.ip_address_string, sizeof n.ip_address_string, ip);
    n.client_node = FALSE;
    n.idle_since = now();
    gblnet_node_unlock(node);
    gblnet_queue_lock(lockusr);
    list_append(server_list, &server_count, node);
    gblnet_queue_unlock(lockusr);
    gblnet_node_lock(node);
    bool started = n.task_no != GBLNET_NO_TASK || node_task_create(node, FALSE);
    TASKHDL task = n.task_no;
    gblnet_node_unlock(node);
    if (!started) {
        close_socket(socket);
        if (fresh) {
            gblnet_queue_lock(lockusr);
            list_remove(server_list, &server_count, node);
            gblnet_queue_unlock(lockusr);
            node_give_back(node);
        }
        return;
    }
    WORD m[3] = {3, GBLEVT_SRVRDEF, socket};
    if (exec_message_send(task, GBLNET_MSGTYPE, m, sizeof m) == 0xFFFF)
        close_socket(socket);
    uip_glbnet_update();
}

void gblnet_server_node_expire() {
    if (!manager_only())
        return;
    WORD nodes[MAX_GBLNET_NODE];
    WORD count = gblnet_node_list(FALSE, nodes);
    for (WORD i = 0; i < count; i++) {
        WORD node = nodes[i];
        GBLNET_NODE &n = gblnet_node[node];
        gblnet_server_subscriptions_prune(node); // deleted outputs hold no node
        gblnet_queue_lock(GBLOCK_MGNR);
        gblnet_node_lock(node);
        bool expired = gblnet_startup_state() == GLBST_READY && n.socket == GBLNET_NO_SOCKET &&
                       n.new_socket == GBLNET_NO_SOCKET &&
                       now() - n.idle_since > GBLNET_SERVER_NODE_IDLE_LIMIT &&
                       queueBM_count(&n.srvr_opu_list) == 0;
        TASKHDL task = n.task_no;
        if (expired) {
            n.retire = TRUE;
            list_remove(server_list, &server_count, node);
        }
        gblnet_node_unlock(node);
        gblnet_queue_unlock(GBLOCK_MGNR);
        if (!expired)
            continue;
        if (traced())
            dbg_printf("\nGBLNET(%02d):%s server node given back ", node, n.ip_address_string);
        if (task != GBLNET_NO_TASK) {
            exec_message_wake(task);
            exec_task_delete(task);
        }
        if (n.comled_handle != 0xFFFF)
            comled_unregister(n.comled_handle);
        node_give_back(node);
        uip_glbnet_update();
    }
}

WORD gblnet_node_find(WORD lockusr, BOOL client_list_wanted, DWORD ip, BOOL client) {
    gblnet_queue_lock(lockusr);
    const WORD *list = client_list_wanted ? client_list : server_list;
    WORD count = client_list_wanted ? client_count : server_count;
    WORD found = GBLNET_NO_NODE;
    for (WORD i = 0; i < count && found == GBLNET_NO_NODE; i++) {
        GBLNET_NODE &n = gblnet_node[list[i]];
        gblnet_node_lock(list[i]);
        if (n.ip_address == ip && (n.client_node != FALSE) == (client != FALSE))
            found = list[i];
        gblnet_node_unlock(list[i]);
    }
    gblnet_queue_unlock(lockusr);
    if (found == GBLNET_NO_NODE && traced())
        dbg_printf("\nGBLNET(? ) gblnet_node_find client=%d ip %lx NOT FOUND ", client ? 1 : 0,
                   static_cast<unsigned long>(ip));
    return found;
}

WORD gblnet_find_next_client(WORD lockusr, WORD start) {
    if (start >= MAX_GBLNET_NODE)
        start = 0;
    WORD found = GBLNET_NO_NODE;
    for (WORD k = 0; k < MAX_GBLNET_NODE && found == GBLNET_NO_NODE; k++) {
        WORD node = static_cast<WORD>((start + k) % MAX_GBLNET_NODE);
        gblnet_node_lock(node);
        if (gblnet_node[node].client_node && gblnet_node[node].task_no != GBLNET_NO_TASK)
            found = node;
        gblnet_node_unlock(node);
    }
    (void)lockusr;
    return found;
}

WORD gblnet_free_nodes() {
    gblnet_queue_lock(GBLOCK_NODE);
    WORD n = gblnet_nodetop;
    gblnet_queue_unlock(GBLOCK_NODE);
    return n;
}

WORD gblnet_node_list(BOOL client_list_wanted, WORD *nodes) {
    gblnet_queue_lock(GBLOCK_NODE);
    WORD count = client_list_wanted ? client_count : server_count;
    memcpy(nodes, client_list_wanted ? client_list : server_list, count * sizeof(WORD));
    gblnet_queue_unlock(GBLOCK_NODE);
    return count;
}

void _gblnet_manager_task_post(WORD count, const WORD *message) {
    post(gblnet_manager_task_no, count, message,
         "\ngblnet_manager_task_post: message lost on startup ");
}

void gblnet_node_task_post(WORD node, WORD count, const WORD *message) {
    if (node >= MAX_GBLNET_NODE)
        return;
    gblnet_node_lock(node);
    TASKHDL task = gblnet_node[node].task_no;
    gblnet_node_unlock(node);
    post(task, count, message, "\ngblnet_node_task_post: message lost on startup ");
}

void gblnet_client_task_list_post(WORD lockusr, WORD count, const WORD *message) {
    WORD nodes[MAX_GBLNET_NODE];
    WORD n = gblnet_node_list(TRUE, nodes);
    (void)lockusr;
    for (WORD i = 0; i < n; i++)
        gblnet_node_task_post(nodes[i], count, message);
}

static WORD uip_walk(BOOL client, WORD index, DWORD *ip, WORD *flags, WORD *count) {
    WORD nodes[MAX_GBLNET_NODE];
    WORD n = gblnet_node_list(client, nodes);
    *flags = 0;
    *count = 0;
    *ip = 0;
    WORD at = 0;
    if (index != 0xFFFF) {
        while (at < n && nodes[at] != index)
            at++;
    }
    if (at >= n)
        return 0xFFFF;
    WORD node = nodes[at];
    GBLNET_NODE &g = gblnet_node[node];
    gblnet_queue_lock(GBLOCK_NODE);
    gblnet_node_lock(node);
    *flags = 1 | (client ? 0 : 4);
    *ip = g.ip_address;
    DWORD length = queueBM_count(client ? &g.clnt_rsc_list : &g.srvr_opu_list);
    if (length) {
        *count = static_cast<WORD>(length);
        *flags |= 8;
        if (g.comled_handle != 0xFFFF && comled_get_runmode(g.comled_handle) == 1)
            *flags |= 2;
    }
    gblnet_node_unlock(node);
    gblnet_queue_unlock(GBLOCK_NODE);
    return at + 1 < n ? nodes[at + 1] : 0xFFFF;
}

WORD gblnet_get_node_client_uip(WORD index, DWORD *ip, WORD *flags, WORD *count) {
    return uip_walk(TRUE, index, ip, flags, count);
}

WORD gblnet_get_node_server_uip(WORD index, DWORD *ip, WORD *flags, WORD *count) {
    return uip_walk(FALSE, index, ip, flags, count);
}

void gblnet_debug_event_count(WORD node, WORD event) {
    if (event >= MAX_GBLNET_EVENT)
        return;
    std::atomic<BYTE> &counter =
        node < MAX_GBLNET_NODE ? gblnet_debug_event[node][event] : gblnet_debug_mgr_event[event];
    counter.fetch_add(1, std::memory_order_relaxed);
}

void gblnet_debug_counters_clear() {
    for (auto &row : gblnet_debug_event)
        for (std::atomic<BYTE> &counter : row)
            counter.store(0, std::memory_order_relaxed);
    for (std::atomic<BYTE> &counter : gblnet_debug_mgr_event)
        counter.store(0, std::memory_order_relaxed);
}

void gblnet_dump_node(WORD, WORD index, char *output_buffer, WORD output_buffer_size, WORD mode) {
    if (!output_buffer || output_buffer_size == 0)
        return;
    output_buffer[0] = 0;
    if (index >= MAX_GBLNET_NODE)
        return;
    GBLNET_NODE &n = gblnet_node[index];
    gblnet_queue_lock(GBLOCK_NODE);
    gblnet_node_lock(index);
    bool client = n.client_node != FALSE;
    bool has = queueBM_count(client ? &n.clnt_rsc_list : &n.srvr_opu_list) > 0;
    char address[16], partner[16] = "";
    strcpy(address, n.ip_address_string);
    if (n.ip_address2 != GBLNET_NO_ADDRESS)
        address_text(partner, sizeof partner, n.ip_address2);
    WORD partner_node = n.partner_node_index, socket = n.socket;
    COMLEDH comled = n.comled_handle;
    gblnet_node_unlock(index);
    gblnet_queue_unlock(GBLOCK_NODE);
    const char *role = client ? "Client" : "Server";
    const char *state = client ? (has ? "(has resources)" : "(no resources) ")
                               : (has ? "(has outputs)  " : "(no outputs)   ");
    int put =
        mode == 1
            ? MySnprintf(output_buffer, output_buffer_size, "%02d:%s %-15s %03d:%-15s skt=%05d %s ",
                         index, role, address, partner_node, partner, socket, state)
            : MySnprintf(output_buffer, output_buffer_size, "%02d:%s %-15s skt=%05d %s ", index,
                         role, address, socket, state);
    if (put < 0 || put >= output_buffer_size)
        return;
    if (comled != 0xFFFF)
        MySnprintf(output_buffer + put, output_buffer_size - put, "comm=%02d,%05ld ", comled,
                   static_cast<long>(comled_debug_get_timer(comled)));
    else
        MySnprintf(output_buffer + put, output_buffer_size - put, "comm=NONE     ");
}
