// The unit network's node table: creation, IDs and addresses, deletion, look-ups, the unit
// list, partner lists and the node write queue. Owns zebnet_node and its free stack, the node
// list, the old-address entries and the locks of the unit network's shared data.
#include "net/nodes.h"

#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "cfg/cfgbuf.h"
#include "cfg/identity.h"
#include "cfg/vocab.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/links.h"
#include "net/net.h"
#include "queue/queuemsg.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {
constexpr int DEBUG_INTER_ZEB = 11;    // "B - Inter-ZEB traffic"
constexpr int DEBUG_ZEBNET = 13;       // "D - ZEBNET debug"
constexpr int DEBUG_SETUPZEB = 61;     // "D - Debug SetupZEB"
constexpr WORD MTYPE_DI = 15;          // the vocabulary's row of "DI" records
constexpr WORD NO_LINK = MAX_ZEB_NODE; // ends the node list
} // namespace

ZEBNET_NODE zebnet_node[MAX_ZEB_NODE];
WORD zebnet_nodefreelist[MAX_ZEB_NODE];
WORD zebnet_nodetop;
QUEUE_START zebnet_ip_list = {NO_LINK, NO_LINK};
WORD zebnet_local_node = MAX_ZEB_NODE;
BOOL zebnet_bogus_interface_id_allowed = FALSE;
ZEBNET_NODE_OLD_IP_ADDRESS zebnet_node_old_ip_address[MAX_ZEB_NODE];
WORD number_zebnet_node_old_ip_address;
QUEUE_START zebnet_node_write = {NULL_QINDEX, NULL_QINDEX};

RW_SEMAPHORE rws_zebnet_port_lock;
RW_SEMAPHORE rws_iplist_lock;
RW_SEMAPHORE rws_remote_update;

namespace {

std::mutex node_write_lock; // the write queue's head
std::once_flag locks_made;

struct iplist_hold {
    iplist_hold() { rws_lockw(&rws_iplist_lock); }
    ~iplist_hold() { rws_unlockw(&rws_iplist_lock); }
};
struct both_hold {
    both_hold() {
        rws_lockw(&rws_iplist_lock);
        rws_lockw(&rws_remote_update);
    }
    ~both_hold() {
        rws_unlockw(&rws_remote_update);
        rws_unlockw(&rws_iplist_lock);
    }
};

// The successor of node in the list; a node that is its own successor is a corrupt table.
WORD list_next(WORD node) {
    WORD next = zebnet_node[node].ip_list.next;
    if (next == node)
        report_error(ERR_FATAL, "");
    return next;
}

// Walk of the node list under rws_iplist_lock: the first node for which match is true, or 56.
template <class Match> WORD list_find(Match match) {
    if (zebnet_ip_list.start == NO_LINK)
        return MAX_ZEB_NODE;
    iplist_hold hold;
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = list_next(n))
        if (match(n))
            return n;
    return MAX_ZEB_NODE;
}

// Node creation under the caller's locks: 56 when none is free.
WORD node_create_locked() {
    if (zebnet_nodetop == 0)
        return MAX_ZEB_NODE;
    WORD node = zebnet_nodefreelist[--zebnet_nodetop];
    zebnet_node_clear(node);
    zebnet_nodelist_queue_after(zebnet_node, node, zebnet_ip_list.end, &zebnet_ip_list.start,
                                &zebnet_ip_list.end);
    return node;
}

// This unit's ID read from its local ID file ("ID" and one base-56 digit); unit 1, with a
// warning, when the file gives none that reads.
WORD local_id_from_file() {
    char id[8] = "";
    cfg_read_local_id(id, sizeof id);
    char digit = id[0] == 'I' && id[1] == 'D' && id[3] == '\0' ? id[2] : '\0';
    bool ok = (digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'Z') ||
              (digit >= 'g' && digit <= 'z');
    if (!ok) {
        report_error(ERR_WARNING, "Local ID not understood: unit 1 taken");
        digit = LOCAL_ID_DEFAULT[2];
    }
    return ascii_faux_hex_to_int(&digit, 1);
}

// The own node: the local node, or while that is unknown the node with the own address.
WORD own_node(DWORD own_ip) {
    if (zebnet_local_node < MAX_ZEB_NODE)
        return zebnet_local_node;
    if (own_ip == 0)
        return MAX_ZEB_NODE;
    return zebnet_node_find(own_ip);
}

void table_reset();

// Locks, mailboxes and an empty table, once, before the first use of any of them.
void nodes_ready() {
    std::call_once(locks_made, [] {
        rws_init(&rws_zebnet_port_lock, "zebnet_port", RLL_RWS_ZEBNET_PORT_LOCK);
        rws_init(&rws_iplist_lock, "iplist", RLL_RWS_IPLIST_LOCK);
        rws_init(&rws_remote_update, "remote_update", RLL_RWS_REMOTE_UPDATE);
        for (ZEBNET_NODE &n : zebnet_node) {
            InitializeCriticalSection(&n.cs, RLL_CS_ZEBNODE);
            InitializeCriticalSection(&n.cs_partner_list, RLL_CS_ZEBNODE_PARTNER_LIST);
            exec_mailbox_setup2(&n.update_wait, 3);
            exec_mailbox_setup2(&n.kick_reply_wait, 3);
            n.partner_list = {NULL_QINDEX, NULL_QINDEX};
        }
        table_reset();
    });
}

// TRUE when node is on the node list (under rws_iplist_lock).
bool listed(WORD node) {
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = list_next(n))
        if (n == node)
            return true;
    return false;
}

} // namespace

void zebnet_node_locks_ready() {
    nodes_ready();
}

void zebnet_node_table_init() {
    nodes_ready();
    table_reset();
    zebnet_node_write_init();
}

namespace {
void table_reset() {
    rws_lockw(&rws_iplist_lock);
    rws_lockw(&rws_remote_update);
    zebnet_ip_list = {NO_LINK, NO_LINK};
    for (WORD i = 0; i < MAX_ZEB_NODE; i++) {
        ZEBNET_NODE &n = zebnet_node[i];
        zebnet_partner_list_clear(i);
        n.request_flag = 0;
        zebnet_node_clear(i);
        n.ck_elapsed = n.ck_gtick = 0;
        n.client = FALSE;
        n.console_configuring = n.console_online = FALSE;
        n.console_detected = 0;
        n.comled_handle = NULL_COMLED_HANDLE;
        n.new_socket = ZEBNET_NO_SOCKET;
        n.reply_request = 0;
        n.offline_timer = n.offline_timer_gtick = 0;
        n.txmsg_period = n.txmsg_count = n.txmsg_gtick = 0;
        n.txmsg_put = 0;
        zebnet_nodefreelist[i] = static_cast<WORD>(MAX_ZEB_NODE - 1 - i);
        zebnet_node_old_ip_address[i] = {0, ZEBNET_NO_ADDRESS, 0, 0};
    }
    zebnet_nodetop = MAX_ZEB_NODE;
    number_zebnet_node_old_ip_address = 0;
    zebnet_local_node = MAX_ZEB_NODE;
    rws_unlockw(&rws_remote_update);
    rws_unlockw(&rws_iplist_lock);
}
} // namespace

// ---- Node list ----

void zebnet_nodelist_queue_after(ZEBNET_NODE *table, WORD new_member, WORD queue_member,
                                 WORD *start, WORD *end) {
    QUEUE_NODE &link = table[new_member].ip_list;
    if (*start == NO_LINK || queue_member == NO_LINK) {
        if (*start == NO_LINK) {
            link = {NO_LINK, NO_LINK};
            *start = *end = new_member;
            return;
        }
        queue_member = *end;
    }
    link.prev = queue_member;
    link.next = table[queue_member].ip_list.next;
    if (link.next == NO_LINK)
        *end = new_member;
    else
        table[link.next].ip_list.prev = new_member;
    table[queue_member].ip_list.next = new_member;
}

void zebnet_nodelist_queue_before(ZEBNET_NODE *table, WORD new_member, WORD queue_member,
                                  WORD *start, WORD *end) {
    QUEUE_NODE &link = table[new_member].ip_list;
    if (*start == NO_LINK || queue_member == NO_LINK) {
        if (*start == NO_LINK) {
            link = {NO_LINK, NO_LINK};
            *start = *end = new_member;
            return;
        }
        queue_member = *start;
    }
    link.next = queue_member;
    link.prev = table[queue_member].ip_list.prev;
    if (link.prev == NO_LINK)
        *start = new_member;
    else
        table[link.prev].ip_list.next = new_member;
    table[queue_member].ip_list.prev = new_member;
}

void zebnet_nodelist_unqueue(ZEBNET_NODE *table, WORD member, WORD *start, WORD *end) {
    if (member >= MAX_ZEB_NODE || *start == NO_LINK)
        return;
    const QUEUE_NODE link = table[member].ip_list;
    if (link.prev == NO_LINK) {
        if (*start != member)
            return; // not listed
        *start = link.next;
    } else {
        table[link.prev].ip_list.next = link.next;
    }
    if (link.next == NO_LINK)
        *end = link.prev;
    else
        table[link.next].ip_list.prev = link.prev;
}

WORD zebnet_nodelist_queue_forward(ZEBNET_NODE *table, WORD member) {
    return member < MAX_ZEB_NODE ? table[member].ip_list.next : NO_LINK;
}

WORD zebnet_nodelist_queue_reverse(ZEBNET_NODE *table, WORD member) {
    return member < MAX_ZEB_NODE ? table[member].ip_list.prev : NO_LINK;
}

// ---- Creation, clearing, IDs ----

WORD _zebnet_node_create(WORD, int) {
    nodes_ready();
    both_hold hold;
    return node_create_locked();
}

void zebnet_node_clear(WORD node) {
    if (node >= MAX_ZEB_NODE)
        return;
    ZEBNET_NODE &n = zebnet_node[node];
    EnterCriticalSection(&n.cs);
    n.txhdlr = {ZEBNET_NO_SOCKET, ZEBNET_NO_TASK};
    n.rxhdlr = {ZEBNET_NO_SOCKET, ZEBNET_NO_TASK};
    LeaveCriticalSection(&n.cs);
    n.msg_queue = n.xpt_queue = n.sdr_queue = n.orq_queue =
        n.dimsg_queue = {NULL_QINDEX, NULL_QINDEX};
    n.msg_queue_count = n.xpt_queue_count = n.sdr_queue_count = n.orq_queue_count =
        n.dimsg_queue_count = 0;
    n.id = MAX_ZEB_ID;
    n.cur_ip_address = ZEBNET_NO_ADDRESS;
    n.ip_list = {NO_LINK, NO_LINK};
    n.zebcona_txbuf = 0xFFFF;
    n.new_node = n.cfg_transfer_done = n.cfg_transfer_permitted = FALSE;
    n.request_flag &= ZRQ_RST | ZRQ_ORQ;
    n.state = NDS_IDLE;
    n.cfg_refresh_state = CFGRQ_IDLE;
    n.configured = n.linked = FALSE;
    n.guest_gtick = 0;
    n.transfer_refusals = 0;
}

WORD _zebnet_node_id_set(WORD node, WORD new_id, const char *file, int line) {
    if (node >= MAX_ZEB_NODE)
        return MAX_ZEB_ID;
    WORD old = zebnet_node[node].id;
    if (new_id < MAX_ZEB_ID || zebnet_bogus_interface_id_allowed)
        zebnet_node[node].id = new_id;
    else
        dbg_printf("\nZEB id out of range %s-%d ", file ? file : "", line);
    return old;
}

WORD _zebnet_node_id_reset(WORD node, const char *file, int line) {
    if (node >= MAX_ZEB_NODE)
        return MAX_ZEB_ID;
    WORD old = zebnet_node[node].id;
    zebnet_node[node].id = MAX_ZEB_ID;
    if (file && debug_flag[DEBUG_INTER_ZEB])
        dbg_printf("\nZEB id reset %s-%d ", file, line);
    return old;
}

WORD _zebnet_node_assign(WORD new_id, DWORD new_ip, DWORD old_ip, const char *file, int line) {
    if (!TCPIP_installed)
        return MAX_ZEB_ID;
    nodes_ready();
    both_hold hold;
    WORD node = MAX_ZEB_NODE;
    if (old_ip != 0)
        node = zebnet_node_find(old_ip);
    else if (new_ip != 0)
        node = zebnet_node_find(new_ip);
    if (node >= MAX_ZEB_NODE) {
        node = node_create_locked();
        if (node >= MAX_ZEB_NODE) {
            report_error(ERR_WARNING, "Out of nodes: unit not added");
            return MAX_ZEB_ID;
        }
    }
    WORD old = _zebnet_node_id_set(node, new_id, file, line);
    zebnet_node[node].cur_ip_address = new_ip;
    zebnet_node[node].configured = TRUE;
    return old;
}

WORD zebnet_guest_node_create(DWORD ip) {
    if (!TCPIP_installed || ip == 0 || ip == ZEBNET_NO_ADDRESS)
        return MAX_ZEB_NODE;
    nodes_ready();
    both_hold hold;
    WORD node = zebnet_node_find(ip);
    if (node < MAX_ZEB_NODE)
        return node;
    if (zebnet_nodetop <= ZEBNET_GUEST_RESERVE)
        return MAX_ZEB_NODE;
    node = node_create_locked();
    if (node >= MAX_ZEB_NODE)
        return MAX_ZEB_NODE;
    zebnet_node[node].cur_ip_address = ip;
    zebnet_node[node].guest_gtick = static_cast<LONG>(read_timer_tick());
    return node;
}

BOOL zebnet_node_configured(DWORD ip) {
    if (ip == 0 || ip == ZEBNET_NO_ADDRESS)
        return FALSE;
    WORD node = zebnet_node_find(ip);
    return node < MAX_ZEB_NODE && zebnet_node[node].configured;
}

void zebnet_node_rename(WORD id, DWORD new_ip, DWORD old_ip) {
    if (!TCPIP_installed)
        return;
    nodes_ready();
    both_hold hold;
    if (new_ip != 0) {
        WORD node = zebnet_node_find(new_ip);
        if (node < MAX_ZEB_NODE) {
            zebnet_node_id_set(node, id);
            zebnet_node[node].configured = TRUE;
            return;
        }
        node = old_ip != 0 ? zebnet_node_find(old_ip) : MAX_ZEB_NODE;
        if (node >= MAX_ZEB_NODE)
            return;
        ZEBNET_NODE_OLD_IP_ADDRESS &entry = zebnet_node_old_ip_address[node];
        if (entry.ip_address == ZEBNET_NO_ADDRESS)
            number_zebnet_node_old_ip_address++;
        entry.node = node;
        entry.ip_address = zebnet_node[node].cur_ip_address;
        entry.opia_elapsed = 0;
        entry.opia_gtick = static_cast<LONG>(read_timer_tick());
        zebnet_node[node].cur_ip_address = new_ip;
        __atomic_or_fetch(&zebnet_node[node].request_flag, ZRQ_RXR | ZRQ_TXR, __ATOMIC_RELAXED);
    } else if (old_ip != 0) {
        WORD node = zebnet_node_find(old_ip);
        if (node < MAX_ZEB_NODE)
            zebnet_node[node].cur_ip_address = 0;
    }
}

WORD zebnet_local_node_assign(WORD new_id, DWORD new_ip) {
    DWORD own = zebnet_own_ip_address();
    if (!TCPIP_installed || own == 0)
        return MAX_ZEB_ID;
    nodes_ready();
    both_hold hold;
    WORD node = own_node(own);
    if (node >= MAX_ZEB_NODE) {
        node = node_create_locked();
        if (node >= MAX_ZEB_NODE) {
            report_error(ERR_WARNING, "Out of nodes: own node not made");
            return MAX_ZEB_ID;
        }
    }
    WORD old = zebnet_node_id_set(node, new_id);
    zebnet_node[node].cur_ip_address = new_ip;
    zebnet_node[node].configured = TRUE;
    __atomic_store_n(&my_interface_no, new_id, __ATOMIC_RELAXED);
    return old;
}

WORD zebnet_node_id_assign(WORD new_id, DWORD ip) {
    if (!TCPIP_installed)
        return MAX_ZEB_ID;
    nodes_ready();
    both_hold hold;
    WORD node = zebnet_node_find(ip);
    if (node >= MAX_ZEB_NODE)
        node = node_create_locked();
    if (node >= MAX_ZEB_NODE)
        return MAX_ZEB_ID;
    WORD old = zebnet_node_id_set(node, new_id);
    zebnet_node[node].cur_ip_address = ip;
    zebnet_node[node].configured = TRUE;
    return old;
}

void zebnet_node_delete(WORD node) {
    if (node >= MAX_ZEB_NODE)
        return;
    nodes_ready();
    rws_lockw(&rws_iplist_lock);
    // A node not on the list (already deleted) is left alone: pushing it twice would hand it
    // out to two units.
    bool was_listed = listed(node);
    if (was_listed)
        zebnet_nodelist_unqueue(zebnet_node, node, &zebnet_ip_list.start, &zebnet_ip_list.end);
    rws_lockw(&rws_remote_update);
    if (was_listed) {
        zebnet_node_queues_empty(node);
        zebnet_node[node].id = MAX_ZEB_ID;
        zebnet_node[node].cur_ip_address = ZEBNET_NO_ADDRESS;
        if (zebnet_nodetop < MAX_ZEB_NODE)
            zebnet_nodefreelist[zebnet_nodetop++] = node;
    }
    rws_unlockw(&rws_remote_update);
    rws_unlockw(&rws_iplist_lock);
}

void zebnet_node_remove(DWORD ip) {
    iplist_hold hold;
    WORD node = zebnet_node_find(ip);
    if (node >= MAX_ZEB_NODE) {
        report_error(ERR_WARNING, "ip address not found for removal");
        return;
    }
    zebnet_node_delete(node);
}

// ---- Queries ----

WORD zebnet_node_find(DWORD ip) {
    return list_find([ip](WORD n) { return zebnet_node[n].cur_ip_address == ip; });
}

WORD zebnet_node_find_str(const char *text) {
    DWORD ip = 0;
    if (!text || !ascii_hex_to_long2(text, 8, &ip))
        return MAX_ZEB_NODE;
    return zebnet_node_find(ip);
}

WORD zebnet_node_id_find(DWORD ip) {
    WORD node = zebnet_node_find(ip);
    return node < MAX_ZEB_NODE ? zebnet_node[node].id : MAX_ZEB_ID;
}

WORD zebnet_node_find_with_old_ip_address(DWORD ip) {
    if (number_zebnet_node_old_ip_address == 0 || ip == 0 || ip == ZEBNET_NO_ADDRESS)
        return MAX_ZEB_NODE;
    for (WORD n = 0; n < MAX_ZEB_NODE; n++)
        if (zebnet_node_old_ip_address[n].ip_address == ip)
            return n;
    return MAX_ZEB_NODE;
}

BOOL zebnet_node_address(WORD node, WORD *id, DWORD *ip) {
    if (node >= MAX_ZEB_NODE) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    WORD nid = zebnet_node[node].id;
    DWORD nip = zebnet_node[node].cur_ip_address;
    if (id)
        *id = nid;
    if (ip)
        *ip = nip;
    return nip != ZEBNET_NO_ADDRESS && nid != MAX_ZEB_ID;
}

BOOL zebnet_node_info(WORD *id, DWORD *ip, WORD node, WORD *next) {
    if (zebnet_ip_list.start == NO_LINK)
        return FALSE;
    if (node >= MAX_ZEB_NODE)
        node = zebnet_ip_list.start;
    if (node >= MAX_ZEB_NODE)
        return FALSE;
    if (id)
        *id = zebnet_node[node].id;
    if (ip)
        *ip = zebnet_node[node].cur_ip_address;
    if (next)
        *next = list_next(node);
    return TRUE;
}

WORD zebnet_node_getlist(UIP_IDIP *list, BOOL check_ip) {
    for (WORD i = 0; i < MAX_ZEB_NODE; i++)
        list[i] = UIP_IDIP{};
    if (zebnet_ip_list.start == NO_LINK)
        return 0;
    DWORD own = check_ip ? zebnet_own_ip_address() : 0;
    both_hold hold;
    WORD count = 0;
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE && count < MAX_ZEB_NODE;
         n = list_next(n)) {
        const ZEBNET_NODE &z = zebnet_node[n];
        if (check_ip && own != 0 && z.cur_ip_address == own)
            continue;
        list[count].id = static_cast<BYTE>(z.id);
        list[count].ipa = z.cur_ip_address;
        list[count].state = z.state > NDS_SHUTDOWN ? 0 : static_cast<WORD>(z.state);
        count++;
    }
    return count;
}

MYNODECODE is_my_node(WORD node) {
    if (zebnet_local_node >= MAX_ZEB_NODE)
        return NODEUNKNOWN;
    return node == zebnet_local_node ? NODEMINE : NODENOTMINE;
}

MYIPCODE is_my_ip_address(DWORD ip) {
    DWORD own = zebnet_own_ip_address();
    if (own == 0)
        return IPUNKNOWN;
    return ip == own ? IPMINE : IPNOTMINE;
}

BOOL zebnet_new_node(WORD node, BOOL value) {
    if (node >= MAX_ZEB_NODE)
        return FALSE;
    return __atomic_exchange_n(&zebnet_node[node].new_node, value, __ATOMIC_RELAXED);
}

WORD zebnet_IP_report_status(WORD node) {
    return node < MAX_ZEB_NODE ? zebnet_node[node].zebcona_txbuf : 0xFFFF;
}

void zebnet_IP_report_start(WORD node, WORD txbuf) {
    if (node < MAX_ZEB_NODE)
        zebnet_node[node].zebcona_txbuf = txbuf;
}

DWORD _zebnet_get_local_IPDW(WORD device) {
    if (!TCPIP_installed || device >= comtcpip_number_network_devices)
        return ZEBNET_NO_ADDRESS;
    DEVHANDLE handle = EtsTCPGetDeviceHandle_ex(comtcpip_ethname1(device));
    if (!handle) {
        report_error(ERR_WARNING, "Null TCP handle");
        return ZEBNET_NO_ADDRESS;
    }
    EK_TCPIPCFG_ex *cfg = EtsTCPGetDeviceCfg_ex(handle);
    if (!cfg) {
        report_error(ERR_WARNING, "Null TCP cfg");
        return ZEBNET_NO_ADDRESS;
    }
    return ntohl(cfg->nwIPAddress);
}

DWORD zebnet_get_all_local_IPDW(BOOL first_call) {
    static thread_local WORD device = 0;
    if (first_call)
        device = 0;
    if (device >= comtcpip_number_network_devices)
        return 0;
    return _zebnet_get_local_IPDW(device++);
}

DWORD zebnet_own_ip_address() {
    WORD device = comtcpip_network_device[COMTCPIP_EPORT_ZEBNET];
    if (!TCPIP_installed || device >= comtcpip_number_network_devices)
        return 0;
    DWORD ip = _zebnet_get_local_IPDW(device);
    return ip == ZEBNET_NO_ADDRESS ? 0 : ip;
}

void zebnet_ip_address_properties(DWORD ip, BOOL *local, BOOL *zebnet) {
    BOOL is_local = FALSE, is_zebnet = FALSE;
    DWORD own = zebnet_own_ip_address();
    if (own != 0 && ip == own) {
        is_local = is_zebnet = TRUE;
    } else if (ip != 0 && ip != ZEBNET_NO_ADDRESS) {
        for (WORD d = 0; d < comtcpip_number_network_devices; d++)
            if (_zebnet_get_local_IPDW(d) == ip)
                is_local = TRUE;
    }
    if (local)
        *local = is_local;
    if (zebnet)
        *zebnet = is_zebnet;
}

// ---- Local node ----

void zebnet_local_node_setup() {
    zebnet_port_lock();
    DWORD own = zebnet_own_ip_address();
    if (own == 0) {
        __atomic_store_n(&my_interface_no, local_id_from_file(), __ATOMIC_RELAXED);
        dbg_printf("\nlocal unit number %d ", my_interface_no);
        zebnet_port_unlock();
        return;
    }
    WORD node = own_node(own);
    if (my_interface_no >= MAX_ZEB_ID)
        __atomic_store_n(&my_interface_no, local_id_from_file(), __ATOMIC_RELAXED);
    if (node >= MAX_ZEB_NODE)
        zebnet_node_assign(my_interface_no, own, 0);
    WORD found = zebnet_node_find(own);
    if (zebnet_local_node < MAX_ZEB_NODE && found != zebnet_local_node)
        report_error(ERR_SOFTWARE, "Unexpected local node change");
    zebnet_local_node = found;
    dbg_printf("\nlocal unit number %d ", my_interface_no);
    zebnet_connect();
    zebnet_port_unlock();
}

void zebnet_local_node_check() {
    if (!TCPIP_installed || zebnet_local_node >= MAX_ZEB_NODE)
        return;
    WORD id = zebnet_node[zebnet_local_node].id;
    if (id != my_interface_no) {
        report_error(ERR_SOFTWARE, " ");
        zeb_printf("zebnet local node id %d corrected to id %d ", id, my_interface_no);
        zebnet_node[zebnet_local_node].id = my_interface_no;
    }
}

// ---- Partners ----

void zebnet_partner_list_update(WORD dst, WORD src) {
    if (dst >= MAX_ZEB_NODE || src >= MAX_ZEB_NODE || dst == src)
        return;
    ZEBNET_NODE &n = zebnet_node[dst];
    EnterCriticalSection(&n.cs_partner_list);
    if (n.partner_list.start == NULL_QINDEX || !queue_search(src, n.partner_list.start))
        queue_after(src, n.partner_list.end, &n.partner_list.start, &n.partner_list.end);
    LeaveCriticalSection(&n.cs_partner_list);
}

void zebnet_partner_list_clear(WORD node) {
    if (node >= MAX_ZEB_NODE)
        return;
    ZEBNET_NODE &n = zebnet_node[node];
    EnterCriticalSection(&n.cs_partner_list);
    while (n.partner_list.start != NULL_QINDEX &&
           unqueue(nullptr, n.partner_list.start, &n.partner_list.start, &n.partner_list.end)) {
    }
    n.partner_list = {NULL_QINDEX, NULL_QINDEX};
    LeaveCriticalSection(&n.cs_partner_list);
}

BOOL zebnet_partner_retrieve(WORD node, WORD *partner, WORD *current) {
    if (node >= MAX_ZEB_NODE || !partner || !current)
        return FALSE;
    ZEBNET_NODE &n = zebnet_node[node];
    EnterCriticalSection(&n.cs_partner_list);
    BOOL found = FALSE;
    WORD at = *partner == MAX_ZEB_NODE ? n.partner_list.start : *current;
    if (at != NULL_QINDEX) {
        WORD value = MAX_ZEB_NODE;
        *current = queue_forward(&value, at);
        *partner = value;
        found = TRUE;
    } else {
        *current = NULL_QINDEX;
    }
    LeaveCriticalSection(&n.cs_partner_list);
    return found;
}

WORD zebnet_partner_retrieve2(WORD node) {
    WORD partner = MAX_ZEB_NODE, current = NULL_QINDEX;
    return zebnet_partner_retrieve(node, &partner, &current) ? partner : MAX_ZEB_NODE;
}

// Two units pair by equal IDs; a node whose ID is still unset (56) pairs with nobody, or two
// unknown peers, or a unit without its ID and every peer, would engage the changeover. Only the
// units the configuration names pair: a guest that claims this unit's ID is never its partner.
void zebnet_partner_list_refresh() {
    nodes_ready();
    for (WORD n = 0; n < MAX_ZEB_NODE; n++)
        zebnet_partner_list_clear(n);
    if (zebnet_ip_list.start == NO_LINK)
        return;
    iplist_hold hold;
    for (WORD a = zebnet_ip_list.start; a < MAX_ZEB_NODE; a = list_next(a)) {
        WORD id = zebnet_node[a].id;
        if (id >= MAX_ZEB_ID || !zebnet_node[a].configured)
            continue;
        for (WORD b = zebnet_ip_list.start; b < MAX_ZEB_NODE; b = list_next(b)) {
            if (b == a || zebnet_node[b].id != id || !zebnet_node[b].configured)
                continue;
            zebnet_partner_list_update(a, b);
            if (debug_flag[DEBUG_ZEBNET])
                dbg_printf("\n%s set partner %d,%d  ", "zebnet_partner_list_refresh", a, b);
        }
    }
}

BOOL zebnet_partner_check(WORD node1, WORD node2) {
    BOOL ret = FALSE;
    if (node1 >= MAX_ZEB_NODE)
        node1 = zebnet_local_node;
    if (node1 >= MAX_ZEB_NODE) {
        report_error(ERR_SOFTWARE, "Local node not defined");
    } else if (node2 >= MAX_ZEB_NODE) {
        ret = zebnet_partner_retrieve2(node1) < MAX_ZEB_NODE;
    } else {
        auto lists = [](WORD owner, WORD other) {
            ZEBNET_NODE &n = zebnet_node[owner];
            EnterCriticalSection(&n.cs_partner_list);
            BOOL in =
                n.partner_list.start != NULL_QINDEX && queue_search(other, n.partner_list.start);
            LeaveCriticalSection(&n.cs_partner_list);
            return in;
        };
        ret = lists(node1, node2) && lists(node2, node1);
    }
    if (debug_flag[DEBUG_ZEBNET])
        dbg_printf("\n%s-%d n1=%d n2=%d ret=%d ", "zebnet_partner_check", __LINE__, node1, node2,
                   ret);
    return ret;
}

BOOL zebnet_partner(WORD node) {
    if (!TCPIP_installed)
        return FALSE;
    // The address first: a unit without one has no local node either, and that is a unit
    // set up without a network, not a software fault to report.
    DWORD own_ip = zebnet_own_ip_address();
    if (own_ip == 0) {
        dbg_printf("\n%-20s: no IP address defined ", "zebnet_partner");
        return FALSE;
    }
    if (zebnet_local_node >= MAX_ZEB_NODE)
        zebnet_partner_check(MAX_ZEB_NODE, MAX_ZEB_NODE);
    WORD own = own_node(own_ip);
    if (own >= MAX_ZEB_NODE) {
        report_error(ERR_SOFTWARE, "local zebnet node unfound");
        return FALSE;
    }
    WORD own_id = zebnet_node[own].id;
    if (own_id >= MAX_ZEB_ID)
        return FALSE; // an unset ID pairs with nobody
    if (node < MAX_ZEB_NODE)
        return zebnet_node[node].configured && zebnet_node[node].id == own_id;
    if (zebnet_ip_list.start == NO_LINK)
        return FALSE;
    iplist_hold hold;
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = list_next(n)) {
        if (n != own && is_my_node(n) != NODEMINE && zebnet_node[n].configured &&
            zebnet_node[n].id == own_id) {
            zebnet_partner_list_update(own, n);
            zebnet_partner_list_update(n, own);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL zebnet_partner2(DWORD ip) {
    WORD node = zebnet_node_find(ip);
    return node < MAX_ZEB_NODE ? zebnet_partner(node) : FALSE;
}

// ---- Node write queue ----

void zebnet_node_write_init() {
    nodes_ready();
    std::lock_guard<std::mutex> hold(node_write_lock);
    while (zebnet_node_write.start != NULL_QINDEX &&
           unqueuePRMBUF(nullptr, 0, zebnet_node_write.start, &zebnet_node_write.start,
                         &zebnet_node_write.end)) {
    }
    zebnet_node_write = {NULL_QINDEX, NULL_QINDEX};
}

void zebnet_node_write_queue(WORD id, DWORD ip, BOOL del) {
    DWORD message[3] = {id, ip, static_cast<DWORD>(del)};
    std::lock_guard<std::mutex> hold(node_write_lock);
    queuePRMBUF_after(message, sizeof message, zebnet_node_write.end, &zebnet_node_write.start,
                      &zebnet_node_write.end);
}

void zebnet_node_write_execute() {
    for (;;) {
        DWORD message[3] = {};
        {
            std::lock_guard<std::mutex> hold(node_write_lock);
            if (zebnet_node_write.start == NULL_QINDEX)
                return;
            if (!unqueuePRMBUF(message, sizeof message, zebnet_node_write.start,
                               &zebnet_node_write.start, &zebnet_node_write.end))
                return;
        }
        WORD id = static_cast<WORD>(message[0]);
        DWORD ip = message[1];
        BOOL del = message[2] != 0;
        char record[20];
        MySnprintf(record, sizeof record, "%c%08lx%08lx", get_faux_hex_char(id),
                   static_cast<unsigned long>(del ? 0 : ip),
                   static_cast<unsigned long>(del ? ip : 0));
        if (debug_flag[DEBUG_SETUPZEB])
            dbg_printf(del ? "\nzebnet_node_write_execute(delnode): call TCPIP_address_create "
                           : "\nzebnet_node_write_execute(addnode): call TCPIP_address_create ");
        ZEBM_CREATE fnc = nullptr;
        if (!ZEBM_index(MTYPE_DI, &fnc, nullptr) || !fnc) {
            report_error(ERR_WARNING, "No DI record handler: unit change dropped");
            continue;
        }
        WORD length = 17;
        fnc(record, &length, 17, MSRC_CONSOLE, 0);
    }
}

// ---- Port lock ----

void _zebnet_port_lock(int line) {
    nodes_ready();
    _rws_lockw(&rws_zebnet_port_lock, __FILE__, line);
}

void _zebnet_port_unlock(int line) {
    _rws_unlockw(&rws_zebnet_port_lock, __FILE__, line);
}
