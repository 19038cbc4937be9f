// The unit's identity: the AI and DI record handlers with the DI decision table, the record
// maintenance of the unit ID file "ZEB.ID" and the address file "IP.ID" (serialised by
// cs_address_files), the ID requested by the arguments file, and the refusal of remote
// administration by peers unless the arguments allow it.
#include "net/identity.h"

#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/identity.h"
#include "cfg/recrun.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "core/restart.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "net/links.h"
#include "net/net.h"
#include "net/nodes.h"
#include "net/txbuffer.h"
#include "util/snprintf.h"
#include "util/strings.h"

using namespace zebnet_di;

// The rows in search order; every combination of kind, match and source has exactly one.
const DWORD di_logic[DI_LOGIC_ROWS] = {
    RENIP | MAT | CONS | UD_CONS | UD_LIPF | UD_ZEBN | IP_LNOD | UD_SOCK,
    RENID | MAT | CONS | UD_CONS | UD_LIPF | UD_LIDF | UD_ZEBN | ID_LNOD,
    CRNOD | MAT | CONS | UD_CONS | UD_LIPF | UD_LIDF | UD_ZEBN | CR_LNOD,
    DELET | MAT | CONS | KL_ZEBN,
    RENIP | DIF | CONS | UD_RIPF | UD_ZEBN | IP_NODE,
    RENID | DIF | CONS | UD_RIPF | UD_ZEBN | ID_NODE,
    CRNOD | DIF | CONS | UD_CONS | UD_RIPF | UD_ZEBN | CR_NODE,
    DELET | DIF | CONS | UD_LIPF | UD_ZEBN | KR_ZEBN,
    RENIP | MAT | ZEBN | UD_CONS | UD_LIPF | IP_LNOD | UD_SOCK,
    RENID | MAT | ZEBN | UD_CONS | UD_LIPF | UD_LIDF | ID_LNOD,
    CRNOD | MAT | ZEBN | UD_CONS | UD_LIPF | UD_LIDF | CR_LNOD,
    DELET | MAT | ZEBN | UD_RIPF,
    RENIP | DIF | ZEBN | UD_RIPF | IP_NODE,
    RENID | DIF | ZEBN | UD_RIPF | ID_NODE,
    CRNOD | DIF | ZEBN | UD_CONS | UD_RIPF | CR_NODE,
    DELET | DIF | ZEBN | UD_RIPF | KR_ZEBI | DL_NODE,
    RENIP | MAT | zebnet_di::FILE,
    RENID | MAT | zebnet_di::FILE,
    CRNOD | MAT | zebnet_di::FILE | UD_CONS | CR_NODE,
    DELET | MAT | zebnet_di::FILE,
    RENIP | DIF | zebnet_di::FILE,
    RENID | DIF | zebnet_di::FILE,
    CRNOD | DIF | zebnet_di::FILE | UD_CONS | CR_NODE,
    DELET | DIF | zebnet_di::FILE,
};

namespace {

// The node's address record as the address file keeps it (format 4 of the node dump: its ID
// character, its address and a zero old half). node 56 is the first of the list.
WORD node_address_record(char *buffer, WORD size, WORD *node, WORD *next) {
    WORD at = *node >= MAX_ZEB_NODE ? zebnet_ip_list.start : *node;
    WORD length = zebnet_node_dump2(buffer, size, &at, next, 1, 4);
    *node = at;
    return length;
}

// The real operations.
constexpr zebnet_identity_ops default_ops = {
    .local_node_check = zebnet_local_node_check,
    .local_ip =
        [] { return _zebnet_get_local_IPDW(comtcpip_network_device[COMTCPIP_EPORT_ZEBNET]); },
    .node_find = zebnet_node_find,
    .node_id_find = zebnet_node_id_find,
    .node_rename = zebnet_node_rename,
    .local_node_assign = zebnet_local_node_assign,
    .node_assign =
        [](WORD id, DWORD new_ip, DWORD old_ip) {
            return _zebnet_node_assign(id, new_ip, old_ip, __FILE__, __LINE__);
        },
    .node_id_assign = zebnet_node_id_assign,
    .node_remove = zebnet_node_remove,
    .ip_address_properties = zebnet_ip_address_properties,
    .new_node = zebnet_new_node,
    .node_configured = zebnet_node_configured,
    .node_record = node_address_record,
    .port_lock = [] { _zebnet_port_lock(__LINE__); },
    .port_unlock = [] { _zebnet_port_unlock(__LINE__); },
    .partner_list_refresh = zebnet_partner_list_refresh,
    .local_node_setup = zebnet_local_node_setup,
    .connect = [] { zebnet_connect(); },
    .netdevice_interface_shutdown = zebnet_netdevice_interface_shutdown,
    .local_netdevice_shutdown = zebnet_local_netdevice_shutdown,
    .remote_netdevice_shutdown = zebnet_remote_netdevice_shutdown,
    .console_ipr_update_request = zebnet_console_ipr_update_request,
    .ipr_update_request = zebnet_ipr_update_request,
    .ipr_update_request_all = zebnet_ipr_update_request_all,
    .record_store =
        [](WORD mtype, const char *record, WORD length, WORD source) {
            return _cfg_store(mtype, record, length, source, __FILE__, __LINE__);
        },
    .record_delete = cfg_delete,
    .write_local_id = cfg_write_local_id,
    // The partner answer the queries read is taken again first: an address record applied
    // during the load makes the partner known before any device task starts.
    .xover_setup_check =
        [] {
            xover_partner_refresh();
            _xover_setup_check(__LINE__);
        },
    .timed_reboot = watchdog_timed_reboot,
    .timed_reboot2 = watchdog_timed_reboot2,
    .reboot = watchdog_reboot,
    .change_IP_address_request = comm_change_IP_address_request,
};

} // namespace

zebnet_identity_ops identity_ops = default_ops;

void zebnet_identity_ops_reset() {
    identity_ops = default_ops;
}

namespace {

constexpr WORD NO_ID = 56;
constexpr DWORD NO_IP = 0xFFFFFFFF;
constexpr int FLAG_MESSAGE_PROCESS = 1; // debug switch "1 - message process"
constexpr WORD ADDRESS_PRIORITY = 2;    // the stores' priority (the console's source number)

thread_local DWORD record_peer = 0;

bool ip_valid(DWORD ip) {
    return ip != 0 && ip != NO_IP;
}

bool id_valid(WORD id) {
    return id < NO_ID;
}

DWORD own_ip() {
    return identity_ops.local_ip();
}

// An ID change or a new address of this unit takes effect after the restart: later in fast
// save mode, so that the queued stores are written first.
int32_t id_restart_ms() {
    return cfg_file_fast_save ? 30000 : 15000;
}

// A unit ID character: 0 to 55 in *id, false for any other character.
bool id_char_read(char c, WORD *id) {
    bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!digit)
        return false;
    *id = ascii_faux_hex_to_int(&c, 1);
    return id_valid(*id);
}

// Eight hexadecimal digits, nothing else.
bool address_read(const char *text, DWORD *ip) {
    DWORD value = 0;
    for (int i = 0; i < 8; i++) {
        char c = text[i];
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0)
            return false;
        value = (value << 4) | static_cast<DWORD>(v);
    }
    *ip = value;
    return true;
}

void dotted(char *buffer, size_t size, DWORD ip) {
    MySnprintf(buffer, size, "%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
               ip & 0xFF);
}

// A peer's record of remote administration refused: why, and the peer, for a handler run outside
// the unit network's door, which would name it.
BOOL remote_admin_refuse(DWORD peer_ip) {
    char peer[20], reason[96];
    dotted(peer, sizeof peer, peer_ip);
    MySnprintf(reason, sizeof reason, "%s, from peer %s", zebnet_remote_admin_refusal(peer_ip),
               peer);
    return cfg_record_refuse(reason);
}

// The address file's record of a unit: its ID character, its address, and a zero old half.
bool address_record(char (&record)[DI_RECORD_LENGTH + 1], WORD id, DWORD ip) {
    char c = get_faux_hex_char(id);
    if (!c)
        return false;
    return MySnprintf(record, sizeof record, "%c%08lx%08lx", c, static_cast<unsigned long>(ip),
                      0UL) == DI_RECORD_LENGTH;
}

void address_store(WORD id, DWORD ip) {
    char record[DI_RECORD_LENGTH + 1];
    if (address_record(record, id, ip))
        identity_ops.record_store(MSGTYPE_DI, record, DI_RECORD_LENGTH, ADDRESS_PRIORITY);
}

void address_delete(WORD id, DWORD ip) {
    char record[DI_RECORD_LENGTH + 1];
    if (address_record(record, id, ip))
        identity_ops.record_delete(MSGTYPE_DI, record, DI_RECORD_LENGTH);
}

void unit_id_store(WORD id) {
    char record[AI_RECORD_LENGTH + 1] = {'I', 'D', get_faux_hex_char(id), 0};
    if (record[2])
        identity_ops.record_store(MSGTYPE_AI, record, AI_RECORD_LENGTH, ADDRESS_PRIORITY);
}

// An address of this machine other than its unit-network address: never a peer.
bool local_other_address(DWORD ip) {
    BOOL local = FALSE, zebnet = FALSE;
    identity_ops.ip_address_properties(ip, &local, &zebnet);
    return local && !zebnet;
}

void final_checks() {
    identity_ops.local_node_check();
    identity_ops.partner_list_refresh();
    identity_ops.xover_setup_check();
}

struct di_record {
    WORD id;
    DWORD new_ip, old_ip, my_ip;
    DWORD flags; // input flags
    DWORD row;   // the di_logic row's word
};

// Step "forward the change to peer units".
void di_forward(const di_record &r) {
    if (r.flags & DELET) {
        WORD node = identity_ops.node_find(r.old_ip);
        if (node < NO_ID)
            identity_ops.ipr_update_request(node, r.id, 0, r.my_ip);
    } else if (r.flags & RENIP) {
        identity_ops.ipr_update_request_all(r.id, r.new_ip, r.my_ip);
    } else {
        WORD node = identity_ops.node_find(r.new_ip);
        if (node < NO_ID)
            identity_ops.ipr_update_request(node, r.id, (r.flags & MAT) ? r.my_ip : r.new_ip, 0);
    }
}

// The row's actions in their fixed order. False when the record ends early (a new address that
// is another interface of this machine), so that the final checks are left out.
bool di_actions(const di_record &r) {
    const DWORD a = r.row;
    WORD old_id = NO_ID;
    if (a & UD_ZEBN)
        di_forward(r);
    if (a & KR_ZEBI)
        identity_ops.netdevice_interface_shutdown(r.old_ip);
    if (a & KL_ZEBN)
        identity_ops.local_netdevice_shutdown();
    if (a & KR_ZEBN)
        identity_ops.remote_netdevice_shutdown(r.old_ip);
    if (a & (IP_LNOD | ID_LNOD | CR_LNOD)) {
        if (r.flags & RENIP)
            identity_ops.node_rename(r.id, r.new_ip, r.old_ip);
        else
            old_id = identity_ops.local_node_assign(r.id, r.new_ip);
    }
    if (a & (IP_NODE | ID_NODE | CR_NODE)) {
        if (r.flags & RENIP) {
            identity_ops.node_rename(r.id, r.new_ip, r.old_ip);
        } else {
            if (local_other_address(r.new_ip)) {
                dbg_printf("\nDI: %08lx is another interface of this unit ",
                           static_cast<unsigned long>(r.new_ip));
                return false;
            }
            old_id = identity_ops.node_assign(r.id, r.new_ip, r.old_ip);
        }
    }
    if (a & UD_RIPF) {
        WORD x = old_id;
        if (r.flags & RENIP)
            x = r.id;
        else if (old_id == NO_ID)
            x = identity_ops.node_id_find(r.my_ip);
        comm_update_remote_address_files(r.id, x, r.new_ip, r.old_ip);
    }
    if (a & UD_LIPF) {
        if (r.flags & DELET)
            comm_update_local_address_files(NO_ID, r.id, r.new_ip, r.old_ip);
        else if (r.flags & RENIP)
            comm_update_local_address_files(r.id, r.id, r.new_ip, r.old_ip);
        else
            comm_update_local_address_files(r.id, old_id, r.new_ip, r.old_ip);
    }
    if ((a & UD_LIDF) && comm_update_local_address_files(r.id, old_id, NO_IP, NO_IP))
        identity_ops.timed_reboot2(id_restart_ms());
    if (a & DL_NODE)
        identity_ops.node_remove(r.old_ip);
    if (a & UD_SOCK)
        identity_ops.change_IP_address_request(r.new_ip);
    if ((a & ~INPUTS) && !(a & (KL_ZEBN | KR_ZEBN)))
        identity_ops.connect();
    if (a & UD_CONS)
        identity_ops.console_ipr_update_request();
    return true;
}

// Walks the node list and stores the address record of every peer node whose new mark is set
// (the caller holds the port lock).
void remote_records_store(bool one, WORD only) {
    WORD node = NO_ID, next = NO_ID;
    DWORD my_ip = own_ip();
    do {
        char record[30] = {};
        WORD written = NO_ID;
        WORD length = identity_ops.node_record(record, sizeof record, &node, &next);
        written = node;
        node = next;
        if (length == 0)
            break;
        if (one && written != only)
            continue;
        if (length != DI_RECORD_LENGTH) {
            report_error(ERR_SOFTWARE, "Bad DI record length: (ID > 10 ?)");
            continue;
        }
        // A node still without a unit ID keeps its mark until it has one.
        DWORD ip = 0;
        WORD id = NO_ID;
        if (!id_char_read(record[0], &id) || !address_read(record + 1, &ip) || ip == my_ip)
            continue;
        EnterCriticalSection(&cs_address_files);
        if (identity_ops.new_node(written, FALSE))
            identity_ops.record_store(MSGTYPE_DI, record, DI_RECORD_LENGTH, ADDRESS_PRIORITY);
        LeaveCriticalSection(&cs_address_files);
    } while (node != NO_ID);
}

// A record sets the unit's ID while other tasks read it (the set-up query's reply): stored whole.
void interface_no_set(WORD id) {
    __atomic_store_n(&my_interface_no, id, __ATOMIC_RELAXED);
}

} // namespace

BOOL TCPIP_address_create(char *message_buffer, WORD *message_length, WORD content_length,
                          WORD message_source, WORD) {
    if (message_length)
        *message_length = DI_RECORD_LENGTH;
    identity_ops.local_node_check();
    di_record r = {};
    if (!message_buffer || content_length < DI_RECORD_LENGTH ||
        !id_char_read(message_buffer[0], &r.id) || !address_read(message_buffer + 1, &r.new_ip) ||
        !address_read(message_buffer + 9, &r.old_ip))
        return cfg_record_refuse("not an ID and two addresses of eight hexadecimal digits");
    r.my_ip = own_ip();
    if (!debug_flag[FLAG_MESSAGE_PROCESS] || !ip_valid(r.my_ip))
        return TRUE;
    if (r.new_ip == 0 && r.old_ip == 0) {
        if (message_source == MSRC_CONSOLE)
            identity_ops.console_ipr_update_request();
        return TRUE;
    }
    if (r.old_ip == 0)
        r.flags = CRNOD;
    else if (r.new_ip == 0)
        r.flags = DELET;
    else if (r.new_ip == r.old_ip)
        r.flags = RENID;
    else
        r.flags = RENIP;
    DWORD match_ip = (r.flags & CRNOD) ? r.new_ip : r.old_ip;
    r.flags |= match_ip == r.my_ip ? MAT : DIF;
    switch (message_source) {
    case MSRC_ZEBNET:
        r.flags |= ZEBN;
        break;
    case MSRC_FILE:
        r.flags |= zebnet_di::FILE;
        {
            // What the file holds may have come from a peer once: shown escaped, on its own line.
            char shown[4 * DI_RECORD_LENGTH + 1];
            dbg_printf("\nDI file: %s",
                       log_outside_text(shown, sizeof shown, message_buffer, DI_RECORD_LENGTH));
        }
        break;
    default:
        // The console, a page, the TM port: an operator's record, run as the console's.
        r.flags |= CONS;
        break;
    }
    for (DWORD row : di_logic)
        if ((row & INPUTS) == r.flags) {
            r.row = row;
            break;
        }
    // Every form of a peer's DI record changes who this unit is, whom it knows or whom it pairs
    // with: it is taken only where the arguments allow it, and from a configured unit, or any
    // unit on the network could take another's place.
    if (r.flags & ZEBN)
        if (zebnet_remote_admin_refusal(zebnet_record_peer()))
            return remote_admin_refuse(zebnet_record_peer());
    if (di_actions(r))
        final_checks();
    return TRUE;
}

BOOL zeb_interface_no_assign(char *message_buffer, WORD *message_length, WORD content_length,
                             WORD message_source, WORD) {
    identity_ops.local_node_check();
    if (message_source == MSRC_FILE)
        dbg_printf("\nAI file: %.3s", message_buffer ? message_buffer : "");
    if (message_source == MSRC_CONSOLE) {
        if (message_length)
            *message_length = 1;
        WORD id = NO_ID;
        if (!message_buffer || content_length < 1 || !id_char_read(message_buffer[0], &id)) {
            return cfg_record_refuse("not a unit ID");
        } else if (!debug_flag[FLAG_MESSAGE_PROCESS]) {
            // ignored
        } else if (id != my_interface_no) {
            DWORD my_ip = own_ip();
            if (!ip_valid(my_ip)) {
                interface_no_set(id);
                unit_id_store(id);
            } else {
                WORD previous = identity_ops.node_id_assign(id, my_ip);
                if (!id_valid(previous))
                    previous = my_interface_no;
                comm_update_local_address_files(id, previous, my_ip, my_ip);
                interface_no_set(id);
                identity_ops.connect();
            }
            identity_ops.timed_reboot(id_restart_ms());
        }
    } else if (!message_buffer || content_length < AI_RECORD_LENGTH || message_buffer[0] != 'I' ||
               message_buffer[1] != 'D') {
        return cfg_record_refuse("not \"ID\" and a unit ID");
    } else {
        WORD id = NO_ID;
        if (!id_char_read(message_buffer[2], &id)) {
            return cfg_record_refuse("not a unit ID");
        } else if (message_source == MSRC_ZEBNET &&
                   zebnet_remote_admin_refusal(zebnet_record_peer())) {
            return remote_admin_refuse(zebnet_record_peer());
        } else {
            interface_no_set(id);
            DWORD my_ip = own_ip();
            if (ip_valid(my_ip)) {
                identity_ops.node_assign(id, my_ip, 0);
                identity_ops.connect();
            }
        }
    }
    identity_ops.local_node_check();
    identity_ops.partner_list_refresh();
    return TRUE;
}

BOOL comm_interface_no_change() {
    WORD wanted = static_cast<WORD>(my_interface_no_update);
    if (!id_valid(wanted) || wanted == my_interface_no)
        return FALSE;
    dbg_printf("\ninterface number change %d->%dfound in ZEBARG.TXT ", my_interface_no, wanted);
    char record[AI_RECORD_LENGTH + 1] = {'I', 'D', get_faux_hex_char(wanted), 0};
    if (!identity_ops.write_local_id(record)) {
        // A restart would come back with the old ID and ask again, for ever: run on unchanged.
        report_error(ERR_WARNING, "unit ID file not written: ID change not made");
        return FALSE;
    }
    interface_no_set(wanted);
    identity_ops.local_node_setup();
    identity_ops.timed_reboot(1);
    return TRUE;
}

void comm_update_remote_address_files(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip) {
    EnterCriticalSection(&cs_address_files);
    bool done = false;
    if (ip_valid(old_ip) && id_valid(old_id)) {
        address_delete(old_id, old_ip);
        done = true;
    }
    if (ip_valid(new_ip) && id_valid(new_id) && !local_other_address(new_ip)) {
        address_store(new_id, new_ip);
        done = true;
    }
    if (!done)
        report_error(ERR_SOFTWARE, "Address file update not done");
    LeaveCriticalSection(&cs_address_files);
}

BOOL comm_update_local_address_files(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip) {
    EnterCriticalSection(&cs_address_files);
    bool done = false;
    if (ip_valid(old_ip) && id_valid(old_id)) {
        address_delete(old_id, old_ip);
        done = true;
    }
    if (ip_valid(new_ip) && id_valid(new_id) && new_ip != old_ip && !local_other_address(new_ip)) {
        address_store(new_id, new_ip);
        done = true;
    }
    bool ids_change = id_valid(new_id) && id_valid(old_id) && new_id != old_id;
    if (!ip_valid(new_ip) && !ip_valid(old_ip)) {
        unit_id_store(new_id);
        if (new_id != my_interface_no)
            report_error(ERR_SOFTWARE, "unexpected local interface number");
        done = true;
    } else if (ids_change) {
        unit_id_store(new_id);
        done = true;
    }
    if (!done)
        report_error(ERR_SOFTWARE, "Address file update not done");
    LeaveCriticalSection(&cs_address_files);
    return ids_change || (ip_valid(new_ip) && ip_valid(old_ip) && new_ip != old_ip);
}

void comm_setup_remote_address_files(WORD node) {
    if (node != NO_ID) {
        identity_ops.new_node(node, TRUE);
        if (!comm_remote_address_files_ready)
            return;
    } else {
        comm_remote_address_files_ready = TRUE;
    }
    identity_ops.port_lock();
    remote_records_store(node != NO_ID, node);
    identity_ops.port_unlock();
    identity_ops.partner_list_refresh();
}

void clear_remote_address_files() {
    identity_ops.port_lock();
    WORD node = NO_ID, next = NO_ID;
    DWORD my_ip = own_ip();
    do {
        char record[30] = {};
        WORD length = identity_ops.node_record(record, sizeof record, &node, &next);
        node = next;
        if (length == 0)
            break;
        DWORD ip = 0;
        WORD id = NO_ID;
        if (length != DI_RECORD_LENGTH || !id_char_read(record[0], &id) ||
            !address_read(record + 1, &ip) || ip == my_ip)
            continue;
        EnterCriticalSection(&cs_address_files);
        identity_ops.record_delete(MSGTYPE_DI, record, DI_RECORD_LENGTH);
        LeaveCriticalSection(&cs_address_files);
    } while (node != NO_ID);
    identity_ops.port_unlock();
}

void zebnet_unit_address_change(DWORD new_ip, DWORD old_ip) {
    identity_ops.ipr_update_request_all(my_interface_no, 0, old_ip);
    exec_task_delay(0, 100); // the report leaves before the link to the old address is shut
    identity_ops.netdevice_interface_shutdown(old_ip);
    comm_update_local_address_files(my_interface_no, my_interface_no, new_ip, old_ip);
}

void zebnet_record_peer_set(DWORD ip) {
    record_peer = ip;
}

DWORD zebnet_record_peer() {
    return record_peer;
}

const char *zebnet_remote_admin_refusal(DWORD peer_ip) {
    bool configured = identity_ops.node_configured && identity_ops.node_configured(peer_ip);
    if (!zebnet_remote_admin)
        return "zebnet_remote_admin is off";
    if (!configured)
        return "not a configured unit";
    return nullptr;
}

BOOL zebnet_remote_admin_allowed(const char *what, DWORD peer_ip) {
    const char *why = zebnet_remote_admin_refusal(peer_ip);
    if (!why)
        return TRUE;
    char peer[20], text[160];
    dotted(peer, sizeof peer, peer_ip);
    MySnprintf(text, sizeof text, "%s from peer %s refused (%s)", what, peer, why);
    report_error(ERR_WARNING, text);
    return FALSE;
}

void zebnet_remote_reboot(DWORD peer_ip) {
    if (zebnet_remote_admin_allowed("ZREBOOT", peer_ip))
        identity_ops.reboot();
}
