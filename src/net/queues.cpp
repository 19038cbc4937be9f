// The unit network's update queues: requests, executes and refresh walks.
#include "net/queues.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgxfer.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "comm/ip/tcpip.h"
#include "console/links/waqipr.h"
#include "console/links/zebcona.h"
#include "console/reports.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "memory/sdvalloc.h"
#include "net/changeover/xover.h"
#include "net/links.h"
#include "net/nodes.h"
#include "net/records.h"
#include "net/txbuffer.h"
#include "queue/queue.h"
#include "queue/queuevalue.h"
#include "router/lists.h"
#include "router/router.h"
#include "statdev/statdev.h"
#include "tally/signal.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "web/api/wapi_user.h"

void (*zebnet_cfg_update_observer)(const char *record, WORD length, WORD source) = nullptr;
void (*zebnet_variable_update_observer)(const char *name) = nullptr;

namespace {

std::mutex seen_lock;
std::vector<std::string> seen_dimsgs;
std::atomic<DWORD> user_refreshes{0};

// A peer known by the node list, as the requests decide on it.
struct Peer {
    WORD node;
    BOOL partner;
};

BOOL addressable(WORD node) {
    DWORD ip = zebnet_node[node].cur_ip_address;
    return ip != ZEBNET_NO_ADDRESS && ip != 0 && is_my_ip_address(ip) == IPNOTMINE;
}

// The addressable peers of the node list, with whether each is a partner.
std::vector<Peer> peers() {
    std::vector<Peer> out;
    zebnet_node_locks_ready();
    rws_lockw(&rws_iplist_lock);
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = zebnet_node[n].ip_list.next) {
        if (addressable(n))
            out.push_back({n, zebnet_partner(n)});
    }
    rws_unlockw(&rws_iplist_lock);
    return out;
}

BOOL running(WORD node) {
    EnterCriticalSection(&zebnet_node[node].cs);
    BOOL run = zebnet_node[node].state == NDS_RUN;
    LeaveCriticalSection(&zebnet_node[node].cs);
    return run;
}

WORD timestamp() {
    return static_cast<WORD>(read_timer_tick() & 0xFFFF);
}

void set_bit(BYTE *bits, WORD node) {
    bits[node >> 3] |= static_cast<BYTE>(1u << (node & 7));
}
void clear_bit(BYTE *bits, WORD node) {
    bits[node >> 3] &= static_cast<BYTE>(~(1u << (node & 7)));
}
BOOL bit_set(const BYTE *bits, WORD node) {
    return (bits[node >> 3] >> (node & 7)) & 1;
}

// ---- Entries of the queues; the caller holds rws_remote_update ----

// Drop of the oldest entry by the queue check, for each kind of queue.
void drop_output(WORD, WORD *start, WORD *end) {
    WORD object;
    _unqueue(&object, *start, start, end, __FILE__, __LINE__);
}
void drop_statdev(WORD, WORD *start, WORD *end) {
    DWORD object;
    _unqueueDW(&object, *start, start, end, __FILE__, __LINE__);
}
void drop_buffer(WORD, WORD *start, WORD *end) {
    WORD element;
    if (_unqueue(&element, *start, start, end, __FILE__, __LINE__))
        array_element_delete(atp_tcpip_buffer, element);
}

// A message buffer holding message (and ETX when etx), or NULL_MEMIDX when none can be had.
MEMIDX buffer_take(const char *message, WORD length, BOOL etx) {
    MEMIDX element = array_element_assign(atp_tcpip_buffer);
    if (element == NULL_MEMIDX) {
        report_error(ERR_WARNING, "zebnet: no message buffer free, message dropped");
        return NULL_MEMIDX;
    }
    auto *b = static_cast<TCPIP_BUFFER *>(array_lock_element(atp_tcpip_buffer, element));
    if (!b) {
        array_element_delete(atp_tcpip_buffer, element);
        return NULL_MEMIDX;
    }
    memcpy(b->buffer, message, length);
    if (etx)
        b->buffer[length++] = static_cast<char>(ZEBNET_ETX);
    b->length = length;
    b->timestamp = timestamp();
    array_unlock_element(atp_tcpip_buffer);
    return element;
}

// Appends a message to one of the node's buffer queues; FALSE when it was not queued. The
// caller holds rws_remote_update, under which a deleted node loses its address: a peer walk that
// found the node before its deletion queues nothing into a node that is no one's (its next
// owner's set-up would drop the buffer unreturned).
BOOL buffer_append(const char *name, WORD node, QUEUE_START *queue, WORD *count,
                   const char *message, WORD length, BOOL etx) {
    if (zebnet_node[node].cur_ip_address == ZEBNET_NO_ADDRESS)
        return FALSE;
    MEMIDX element = buffer_take(message, length, etx);
    if (element == NULL_MEMIDX)
        return FALSE;
    if (!_queue_after(element, queue->end, &queue->start, &queue->end, __FILE__, __LINE__)) {
        array_element_delete(atp_tcpip_buffer, element);
        return FALSE;
    }
    (*count)++;
    zebnet_queue_check(name, node, &queue->start, &queue->end, count, drop_buffer);
    return TRUE;
}

// Takes the first buffer of a queue and copies it out (at most size bytes); its length.
WORD buffer_execute(WORD node, QUEUE_START *queue, WORD *count, char *buffer, WORD size) {
    if (node >= MAX_ZEB_NODE || !buffer)
        return 0;
    WORD length = 0;
    rws_lockw(&rws_remote_update);
    WORD element = NULL_QINDEX;
    if (queue->start != NULL_QINDEX &&
        _unqueue(&element, queue->start, &queue->start, &queue->end, __FILE__, __LINE__)) {
        if (*count == 0)
            report_error(ERR_SOFTWARE, "Bad queue count");
        else
            (*count)--;
        if (auto *b = static_cast<TCPIP_BUFFER *>(array_lock_element(atp_tcpip_buffer, element))) {
            length = std::min(b->length, size);
            memcpy(buffer, b->buffer, length);
            array_unlock_element(atp_tcpip_buffer);
        }
        array_element_delete(atp_tcpip_buffer, element);
    }
    rws_unlockw(&rws_remote_update);
    return length;
}

BOOL message_too_long(WORD length, WORD limit) {
    if (length <= limit)
        return FALSE;
    report_error(ERR_SOFTWARE, "message too long");
    return TRUE;
}

// A message update for every addressable peer: partners only, others only, or both.
enum class To { others, partners, all };
void msg_update_to(const char *message, WORD length, To to) {
    if (!message || message_too_long(length, ZEBNET_MSG_BUFFER_SIZE))
        return;
    for (const Peer &p : peers()) {
        if ((to == To::others && p.partner) || (to == To::partners && !p.partner))
            continue;
        zebnet_msg_update_queue(p.node, message, length);
    }
}

// Writes one refresh record to the node's transmit buffer; 0 or the failed write's error.
WORD refresh_write(WORD node, const char *record, WORD length) {
    if (length == 0)
        return 0;
    EnterCriticalSection(&zebnet_node[node].cs);
    WORD tx = zebnet_node[node].txhdlr.socket;
    LeaveCriticalSection(&zebnet_node[node].cs);
    return static_cast<WORD>(
        zebnet_write_txbuffer(tx, node, record, length, ZEBNET_SEND_TIMEOUT, nullptr));
}

MEMIDX output_router_of(MEMIDX output) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    return o ? o->router : NULL_MEMIDX;
}

} // namespace

BOOL zebnet_queues_record_size_register() {
    return pgm_mem_record_size_register("tcpip_buffer", sizeof(TCPIP_BUFFER));
}

// ---- Crosspoints ----

void zebnet_xpt_update_request(MEMIDX output_index) {
    if (!TCPIP_installed || !xover_local_active(MAX_ZEB_NODE))
        return;
    if (!router_output_zebnet_shared(output_index) || router_output_is_static(output_index))
        return;
    BOOL nonvolatile = router_output_is_nonvolatile(output_index);
    for (const Peer &p : peers()) {
        if (p.partner && !zebnet_backup_xpt_update_enable && !nonvolatile)
            continue;
        ZEBNET_NODE &n = zebnet_node[p.node];
        BOOL queued = FALSE;
        {
            router_lock lock;
            rws_lockw(&gate_reference);
            rws_lockw(&rws_remote_update);
            ROUTER_OUTPUT *o = router_output_record(output_index);
            // A bit left set by an emptied queue does not hold the output back.
            if (o && (!bit_set(o->zebnet_update, p.node) || n.xpt_queue.start == NULL_QINDEX) &&
                _queue_after(output_index, n.xpt_queue.end, &n.xpt_queue.start, &n.xpt_queue.end,
                             __FILE__, __LINE__)) {
                set_bit(o->zebnet_update, p.node);
                n.xpt_queue_count++;
                zebnet_queue_check("xpt update", p.node, &n.xpt_queue.start, &n.xpt_queue.end,
                                   &n.xpt_queue_count, drop_output);
                queued = TRUE;
            }
            rws_unlockw(&rws_remote_update);
            rws_unlockw(&gate_reference);
        }
        if (queued)
            zebnet_post_tx_task(p.node);
    }
}

WORD zebnet_xpt_update_execute(WORD node, char *buffer, WORD size) {
    if (node >= MAX_ZEB_NODE || !buffer)
        return 0;
    ZEBNET_NODE &n = zebnet_node[node];
    router_lock lock;
    rws_lockw(&gate_reference);
    rws_lockw(&rws_remote_update);
    WORD output = NULL_QINDEX;
    WORD length = 0;
    if (n.xpt_queue.start != NULL_QINDEX && _unqueue(&output, n.xpt_queue.start, &n.xpt_queue.start,
                                                     &n.xpt_queue.end, __FILE__, __LINE__)) {
        if (n.xpt_queue_count == 0)
            report_error(ERR_SOFTWARE, "Bad queue count");
        else
            n.xpt_queue_count--;
        if (ROUTER_OUTPUT *o = router_output_record(output))
            clear_bit(o->zebnet_update, node);
        length = routput_remote_update(output, buffer, size);
    }
    rws_unlockw(&rws_remote_update);
    rws_unlockw(&gate_reference);
    return length;
}

namespace {
// The next output at or after *position whose router is local; NULL_MEMIDX when none is left.
MEMIDX next_local_output(MEMIDX position) {
    WORD o = position;
    while (array_scan2(atp_router_output, &o)) {
        MEMIDX router = output_router_of(o);
        if (router != NULL_MEMIDX && router_is_local(router))
            return o;
        if (o == 0xFFFF)
            break;
        o++;
    }
    return NULL_MEMIDX;
}
} // namespace

WORD zebnet_xpt_update_refresh(WORD node, MEMIDX *output_index) {
    if (node >= MAX_ZEB_NODE || !output_index)
        return COMERR_DONE;
    WORD o = *output_index;
    if (!array_scan2(atp_router_output, &o))
        return COMERR_DONE;
    *output_index = static_cast<MEMIDX>(o + 1);
    MEMIDX router = output_router_of(o);
    if (router == NULL_MEMIDX || !router_is_local(router))
        return 0;
    char record[256];
    return refresh_write(node, record, routput_remote_update(o, record, 255));
}

WORD zebnet_xpt_background_refresh(WORD node, MEMIDX *output_index) {
    if (node >= MAX_ZEB_NODE || !output_index || !xover_local_active(MAX_ZEB_NODE))
        return COMERR_DONE;
    MEMIDX o = next_local_output(*output_index);
    if (o == NULL_MEMIDX)
        return COMERR_DONE;
    *output_index = static_cast<MEMIDX>(o + 1);
    char record[256];
    WORD length = routput_remote_update(o, record, 255);
    if (length == 0)
        return 0;
    EnterCriticalSection(&zebnet_node[node].cs);
    WORD tx = zebnet_node[node].txhdlr.socket;
    LeaveCriticalSection(&zebnet_node[node].cs);
    return static_cast<WORD>(zebnet_send_message(tx, node, record, length, ZEBNET_SEND_TIMEOUT));
}

// ---- Status devices ----

void zebnet_sdr_update_request(DWORD statdev_index) {
    if (!TCPIP_installed || !xover_local_active(MAX_ZEB_NODE))
        return;
    std::vector<Peer> list = peers();
    statdev_lockw device(statdev_index);
    if (!device)
        return;
    for (const Peer &p : list) {
        ZEBNET_NODE &n = zebnet_node[p.node];
        if (p.partner || !__atomic_load_n(&n.console_online, __ATOMIC_RELAXED))
            continue;
        rws_lockw(&rws_remote_update);
        // A bit left set by an emptied queue does not hold the device back.
        if ((!bit_set(device->zebnet_update, p.node) || n.sdr_queue.start == NULL_QINDEX) &&
            _queueDW_after(statdev_index, n.sdr_queue.end, &n.sdr_queue.start, &n.sdr_queue.end,
                           __FILE__, __LINE__)) {
            set_bit(device->zebnet_update, p.node);
            n.sdr_queue_count++;
            zebnet_queue_check("sdr update", p.node, &n.sdr_queue.start, &n.sdr_queue.end,
                               &n.sdr_queue_count, drop_statdev);
        }
        rws_unlockw(&rws_remote_update);
        zebnet_post_tx_task(p.node);
    }
}

WORD zebnet_sdr_update_execute(WORD node, char *buffer, WORD size) {
    if (node >= MAX_ZEB_NODE || !buffer)
        return 0;
    ZEBNET_NODE &n = zebnet_node[node];
    DWORD statdev = NULL_SDVIDX;
    rws_lockw(&rws_remote_update);
    BOOL taken = n.sdr_queue.start != NULL_QINDEX &&
                 _unqueueDW(&statdev, n.sdr_queue.start, &n.sdr_queue.start, &n.sdr_queue.end,
                            __FILE__, __LINE__);
    if (taken) {
        if (n.sdr_queue_count == 0)
            report_error(ERR_SOFTWARE, "Bad queue count");
        else
            n.sdr_queue_count--;
    }
    rws_unlockw(&rws_remote_update);
    if (!taken)
        return 0;
    {
        statdev_lockw device(statdev);
        if (device) {
            rws_lockw(&rws_remote_update);
            clear_bit(device->zebnet_update, node);
            rws_unlockw(&rws_remote_update);
        }
    }
    return rstatdev_remote_update(statdev, buffer, size);
}

WORD zebnet_sdr_update_refresh(WORD node, DWORD *statdev_index) {
    if (node >= MAX_ZEB_NODE || !statdev_index)
        return COMERR_DONE;
    // The devices in index order; the walk goes on from the first above the position.
    std::vector<SDVIDX> all;
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot))
        all.push_back(index);
    std::sort(all.begin(), all.end());
    auto next = std::upper_bound(all.begin(), all.end(), *statdev_index);
    if (*statdev_index == 0)
        next = all.begin();
    if (next == all.end())
        return COMERR_DONE;
    *statdev_index = *next;
    char record[321];
    return refresh_write(node, record, rstatdev_remote_update(*next, record, 320));
}

// ---- Direct messages ----

BOOL zebnet_dimsg_update_queue(WORD node, const char *message, WORD length) {
    if (node >= MAX_ZEB_NODE || !message || message_too_long(length, ZEBNET_MSG_BUFFER_SIZE))
        return FALSE;
    {
        std::lock_guard<std::mutex> hold(seen_lock);
        if (seen_dimsgs.size() >= 64)
            seen_dimsgs.erase(seen_dimsgs.begin());
        seen_dimsgs.emplace_back(message, length);
    }
    zebnet_node_locks_ready();
    ZEBNET_NODE &n = zebnet_node[node];
    rws_lockw(&rws_remote_update);
    BOOL queued = buffer_append("dimsg update", node, &n.dimsg_queue, &n.dimsg_queue_count, message,
                                length, FALSE);
    rws_unlockw(&rws_remote_update);
    zebnet_post_tx_task(node);
    return queued;
}

void zebnet_dimsg_update_request(const char *message, WORD length, BOOL include_partners) {
    if (!message || message_too_long(length, ZEBNET_MSG_BUFFER_SIZE))
        return;
    for (const Peer &p : peers()) {
        if (p.partner && !include_partners)
            continue;
        zebnet_dimsg_update_queue(p.node, message, length);
    }
}

WORD zebnet_dimsg_update_execute(WORD node, char *buffer, WORD size) {
    if (node >= MAX_ZEB_NODE)
        return 0;
    ZEBNET_NODE &n = zebnet_node[node];
    return buffer_execute(node, &n.dimsg_queue, &n.dimsg_queue_count, buffer, size);
}

// ---- Message updates ----

void _zebnet_msg_update_request(const char *message, WORD length, BOOL include_partners) {
    msg_update_to(message, length, include_partners ? To::all : To::others);
}

void zebnet_msg_update_request2(const char *message, WORD length) {
    msg_update_to(message, length, To::partners);
}

void zebnet_msg_update_queue(WORD node, const char *message, WORD length) {
    if (node >= MAX_ZEB_NODE || !message || message_too_long(length, ZEBNET_MSG_BUFFER_SIZE))
        return;
    ZEBNET_NODE &n = zebnet_node[node];
    rws_lockw(&rws_remote_update);
    zebnet_queue_check("msg update", node, &n.msg_queue.start, &n.msg_queue.end, &n.msg_queue_count,
                       drop_buffer);
    BOOL queued = running(node) && buffer_append("msg update", node, &n.msg_queue,
                                                 &n.msg_queue_count, message, length, FALSE);
    DWORD address = n.cur_ip_address; // a node's address changes under this lock only
    rws_unlockw(&rws_remote_update);
    if (queued)
        zebnet_post_tx_task(node);
    else
        dbg_printf("\nzebnet ip %08lx msg not queued (ZEB offline) ",
                   static_cast<unsigned long>(address));
}

WORD zebnet_msg_update_execute(WORD node, char *buffer, WORD size) {
    if (node >= MAX_ZEB_NODE)
        return 0;
    ZEBNET_NODE &n = zebnet_node[node];
    return buffer_execute(node, &n.msg_queue, &n.msg_queue_count, buffer, size);
}

// ---- Configuration records ----

void zebnet_cfg_update_request(const char *record, WORD length, WORD source,
                               BOOL (*handler)(char *, WORD *, WORD, WORD, WORD)) {
    if (zebnet_cfg_update_observer)
        zebnet_cfg_update_observer(record, length, source);
    if (!TCPIP_installed || !record)
        return;
    // The record and its ETX must fit one message buffer.
    if (message_too_long(length, ZEBNET_MSG_BUFFER_SIZE - 1))
        return;
    // The link carries printable text ended by ETX: a record with other bytes (an account's
    // access bytes, one of them the ETX itself) goes in the printable form of the configuration
    // transfer, which the peer stores back byte for byte.
    char formed[ZEBNET_MSG_BUFFER_SIZE];
    WORD formed_length = cfg_transfer_form(record, length, formed, ZEBNET_MSG_BUFFER_SIZE - 1);
    if (formed_length == 0 && length > 0) {
        report_error(ERR_WARNING, "Record kept from the peer units: too long in printable form");
        return;
    }
    BOOL private_info = handler == webconsole_info_store;
    BOOL web = source == MSRC_WEBSOCK;
    BOOL shared = private_info || (web && (cfg_transfer_enable & CFGT_WBC)) ||
                  (!web && (cfg_transfer_enable & (CFGT_BKP | CFGT_EXP))) ||
                  (!web && !zebnet_config_share);
    if (!shared) {
        dbg_printf("\nzebnet cfg update: record kept local (source %u) ", source);
        return;
    }
    for (const Peer &p : peers()) {
        if (!running(p.node))
            continue;
        BOOL to_peer = private_info ? p.partner : (zebnet_config_share || p.partner);
        if (!to_peer)
            continue;
        ZEBNET_NODE &n = zebnet_node[p.node];
        rws_lockw(&rws_remote_update);
        buffer_append("cfg update", p.node, &n.msg_queue, &n.msg_queue_count, formed, formed_length,
                      TRUE);
        rws_unlockw(&rws_remote_update);
        zebnet_post_tx_task(p.node);
    }
}

// ---- Variables, signals, names ----

void zebnet_variable_update_request(const char *name) {
    if (zebnet_variable_update_observer)
        zebnet_variable_update_observer(name);
    if (!name || !(cfg_transfer_variable_enable & (CFGT_BKP | CFGT_EXP)))
        return;
    char message[256];
    WORD length = variable_remote_update(name, message, 255);
    if (length == 0)
        return;
    if (cfg_transfer_variable_enable & CFGT_EXP)
        msg_update_to(message, length, To::others);
    if (cfg_transfer_variable_enable & CFGT_BKP)
        msg_update_to(message, length, To::partners);
}

void zebnet_signal_connect(const char *signal_name, BOOL connect, const char *source_router,
                           const char *source_output, WORD destination_count,
                           const char *destinations) {
    if (!TCPIP_installed || !xover_local_active(MAX_ZEB_NODE))
        return;
    char message[256];
    WORD length =
        rdevice_signal_connect(message, sizeof message, signal_name, connect, source_router,
                               source_output, destination_count, destinations);
    if (length)
        msg_update_to(message, length, To::others);
}

WORD zebnet_signal_update_refresh(WORD node, MEMIDX *signal_index) {
    if (node >= MAX_ZEB_NODE || !signal_index)
        return COMERR_DONE;
    WORD s = *signal_index;
    BOOL remote = FALSE;
    {
        // Peers' messages make signals under the router lock as the scan reads their table.
        router_lock lock;
        if (!array_scan2(atp_signal, &s))
            return COMERR_DONE;
        SIGNAL *signal = signal_record(s);
        remote = signal && (signal->flags & SGF_REMOTE_UPDATE);
    }
    *signal_index = static_cast<MEMIDX>(s + 1);
    if (!remote)
        return 0;
    char record[256];
    return refresh_write(node, record, rdevice_signal_update_refresh(s, record, 255));
}

void _zebnet_IO_name_update(BOOL isoutput, MEMIDX router_index, MEMIDX IO_index,
                            const char *short_name, WORD short_name_length, const char *long_name,
                            WORD long_name_length, const char *file, int line) {
    if (!TCPIP_installed || !xover_local_active(MAX_ZEB_NODE))
        return;
    char message[256];
    WORD length = _rdevice_io_name_update(message, sizeof message, isoutput, router_index, IO_index,
                                          short_name, short_name_length, long_name,
                                          long_name_length, file, line);
    if (length)
        msg_update_to(message, length, To::others);
}

// ---- Web users ----

void zebnet_wapi_user_refresh_request() {
    user_refreshes++;
    for (const Peer &p : peers()) {
        if (!p.partner)
            continue;
        rws_lockw(&rws_remote_update);
        zebnet_node[p.node].cfg_refresh_state = CFGRQ_REQ;
        rws_unlockw(&rws_remote_update);
    }
}

void zebnet_wapi_user_refresh_execute() {
    if (!TCPIP_installed || !xover_local_active(MAX_ZEB_NODE))
        return;
    for (WORD node = 0; node < MAX_ZEB_NODE; node++) {
        rws_lockw(&rws_remote_update);
        BOOL pending = zebnet_node[node].cfg_refresh_state == CFGRQ_REQ;
        if (pending)
            zebnet_node[node].cfg_refresh_state = CFGRQ_IDLE;
        rws_unlockw(&rws_remote_update);
        if (pending && !wapi_zebnet_user_update2(node)) {
            rws_lockw(&rws_remote_update);
            zebnet_node[node].cfg_refresh_state = CFGRQ_REQ;
            rws_unlockw(&rws_remote_update);
        }
    }
}

// ---- IP reports ----

namespace {
WORD ipr_report(char *buffer, WORD size, WORD id, DWORD new_ip, DWORD old_ip) {
    int n = MySnprintf(buffer, size, "DI%c%08lx%08lx%c", get_faux_hex_char(id),
                       static_cast<unsigned long>(new_ip), static_cast<unsigned long>(old_ip),
                       ZEBNET_ETX);
    return n > 0 && n < size ? static_cast<WORD>(n) : 0;
}

BOOL id_allowed(WORD id) {
    return id < MAX_ZEB_ID || zebnet_bogus_interface_id_allowed;
}
} // namespace

void zebnet_ipr_update_request(WORD node, WORD id, DWORD new_ip, DWORD old_ip) {
    char report[32];
    WORD length = ipr_report(report, sizeof report, id, new_ip, old_ip);
    if (node < MAX_ZEB_NODE && length)
        zebnet_dimsg_update_queue(node, report, length);
}

void zebnet_ipr_update_request_all(WORD id, DWORD new_ip, DWORD old_ip) {
    DWORD own = zebnet_own_ip_address();
    if (!TCPIP_installed || own == 0)
        return;
    if (!id_allowed(id)) {
        dbg_printf("\nIPR update aborted (ID out of range) id=%d ip=%08lx,%08lx ", id,
                   static_cast<unsigned long>(new_ip), static_cast<unsigned long>(old_ip));
        return;
    }
    std::vector<WORD> to;
    zebnet_node_locks_ready();
    rws_lockw(&rws_iplist_lock);
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = zebnet_node[n].ip_list.next) {
        ZEBNET_NODE &node = zebnet_node[n];
        rws_lockw(&rws_remote_update);
        zebnet_queue_check("ipr update", n, &node.msg_queue.start, &node.msg_queue.end,
                           &node.msg_queue_count, drop_buffer);
        rws_unlockw(&rws_remote_update);
        if (running(n) && node.cur_ip_address != own)
            to.push_back(n);
    }
    rws_unlockw(&rws_iplist_lock);
    for (WORD n : to)
        zebnet_ipr_update_request(n, id, new_ip, old_ip);
}

WORD zebnet_build_ipr_report(WORD node, char *buffer, WORD size) {
    WORD id = MAX_ZEB_ID;
    DWORD ip = 0;
    BOOL known = node < MAX_ZEB_NODE && zebnet_node_address(node, &id, &ip) && ip != 0 &&
                 ip != ZEBNET_NO_ADDRESS;
    if (!buffer || !TCPIP_installed || zebnet_own_ip_address() == 0 || !known || !id_allowed(id)) {
        dbg_printf("\nZEBNET not sent DI:%d ", node);
        return 0;
    }
    return ipr_report(buffer, size, id, ip, 0);
}

void zebnet_console_ipr_update_request() {
    // Both console links report every known node; each builds its report when it sends, so the
    // list is only read here, and the links are asked after the lock is given back (building a
    // report takes it again).
    std::vector<WORD> known;
    zebnet_node_locks_ready();
    rws_lockw(&rws_iplist_lock);
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = zebnet_node[n].ip_list.next)
        known.push_back(n);
    rws_unlockw(&rws_iplist_lock);
    for (WORD n : known) {
        ZEBcona_ipr_request(n);
        waqnet_ipr_update_request(n);
    }
}

void zebnet_ipr_remote_rename(WORD new_id, DWORD new_ip, BOOL change_id) {
    DWORD own = zebnet_own_ip_address();
    if (!TCPIP_installed || own == 0)
        return;
    char report[32];
    WORD length = 0;
    if (change_id) {
        if (!id_allowed(new_id)) {
            dbg_printf("\nDI update aborted(1): ID out of range ID=%d IP=%08lx,%08lx ", new_id,
                       static_cast<unsigned long>(own), static_cast<unsigned long>(own));
            return;
        }
        length = ipr_report(report, sizeof report, new_id, own, own);
    } else {
        length = ipr_report(report, sizeof report, my_interface_no, new_ip, own);
    }
    if (length)
        zebnet_dimsg_update_request(report, length, TRUE);
    if (!change_id) {
        char key[20];
        int n = MySnprintf(key, sizeof key, "%c%08lx00000000", get_faux_hex_char(my_interface_no),
                           static_cast<unsigned long>(own));
        if (n == 17)
            cfg_delete(MSGTYPE_DI, key, 17);
    }
}

// ---- Node commands ----

namespace {
void node_command(WORD (*build)(char *, WORD), DWORD wait) {
    if (!ZEBcona_online())
        return;
    char message[256];
    WORD length = build(message, sizeof message);
    if (length == 0)
        return;
    for (const Peer &p : peers()) {
        EnterCriticalSection(&zebnet_node[p.node].cs);
        WORD tx = zebnet_node[p.node].txhdlr.socket;
        LeaveCriticalSection(&zebnet_node[p.node].cs);
        if (tx != ZEBNET_NO_SOCKET)
            zebnet_send_message(tx, p.node, message, length, 3000);
    }
    Sleep(wait);
}
} // namespace

void zebnet_newfiles() {
    node_command(rdevice_newfiles, 2000);
}
void zebnet_dosboot() {
    node_command(rdevice_dosboot, 2000);
}
void zebnet_reboot() {
    node_command(rdevice_reboot, 3000);
}
void zebnet_ll3() {
    node_command(rdevice_ll3, 2000);
}

// ---- Output requests ----

void zebnet_output_request(MEMIDX) {}

WORD zebnet_output_request_refresh(WORD, MEMIDX *) {
    return COMERR_DONE;
}

// ---- Emptying ----

void zebnet_node_queues_empty(WORD node) {
    if (node >= MAX_ZEB_NODE)
        return;
    ZEBNET_NODE &n = zebnet_node[node];
    while (n.xpt_queue.start != NULL_QINDEX)
        drop_output(node, &n.xpt_queue.start, &n.xpt_queue.end);
    while (n.orq_queue.start != NULL_QINDEX)
        drop_output(node, &n.orq_queue.start, &n.orq_queue.end);
    while (n.sdr_queue.start != NULL_QINDEX)
        drop_statdev(node, &n.sdr_queue.start, &n.sdr_queue.end);
    while (n.msg_queue.start != NULL_QINDEX)
        drop_buffer(node, &n.msg_queue.start, &n.msg_queue.end);
    while (n.dimsg_queue.start != NULL_QINDEX)
        drop_buffer(node, &n.dimsg_queue.start, &n.dimsg_queue.end);
    n.msg_queue = n.xpt_queue = n.sdr_queue = n.orq_queue = n.dimsg_queue = {0xFFFF, 0xFFFF};
    n.msg_queue_count = n.xpt_queue_count = n.sdr_queue_count = n.orq_queue_count =
        n.dimsg_queue_count = 0;
}

DWORD zebnet_standin_user_refreshes() {
    return user_refreshes;
}

std::vector<std::string> zebnet_standin_dimsgs(BOOL clear) {
    std::lock_guard<std::mutex> hold(seen_lock);
    std::vector<std::string> v = seen_dimsgs;
    if (clear)
        seen_dimsgs.clear();
    return v;
}
