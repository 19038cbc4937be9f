// The unit network's receive process: the dispatch of a peer's messages by their first letters,
// the console download state of each peer, and the per-peer event counters.
#include "net/receive.h"

#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/cfgxfer.h"
#include "cfg/recrun.h"
#include "cfg/vocab.h"
#include "console/console.h"
#include "console/reports.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "log/logger.h"
#include "net/gate.h"
#include "net/identity.h"
#include "net/links.h"
#include "net/net.h"
#include "net/nodes.h"
#include "net/records.h"
#include "net/txbuffer.h"
#include "queue/queue.h"
#include "router/router.h"
#include "util/snprintf.h"
#include "web/api/wapi_ft.h"

namespace {

// Written by the peer's receive task, read by the debug pages.
BYTE rx_events[MAX_ZEB_NODE][ZRXE_COUNT];

void count(WORD node, ZEBNET_RX_EVENT event) {
    __atomic_add_fetch(&rx_events[node][event], 1, __ATOMIC_RELAXED);
}

// The node's single-word flags are written here without the node lock and read by the
// transmit task on its next pass.
BOOL get(const BOOL &flag) {
    return __atomic_load_n(&flag, __ATOMIC_RELAXED);
}
void put(BOOL &flag, BOOL value) {
    __atomic_store_n(&flag, value, __ATOMIC_RELAXED);
}

// Every refresh of the link starts again on the transmit task's next pass.
void refresh_restart(WORD node) {
    zebnet_request_set(node, ZRQ_RST);
    zebnet_post_tx_task(node);
}

// A download on this unit's console that has ended restarts the link's refreshes.
void console_download_state(WORD node) {
    ZEBNET_NODE &n = zebnet_node[node];
    if (!ZEBcona_online())
        return;
    if (ZEBcona_configuring()) {
        put(n.console_configuring, TRUE);
    } else if (get(n.console_configuring)) {
        refresh_restart(node);
        put(n.console_configuring, FALSE);
        dbg_printf("\nrxtask: conscfg done: req refrest restart (1)");
    }
}

bool starts(const char *message, WORD length, const char *code, WORD code_length) {
    return length >= code_length && memcmp(message, code, code_length) == 0;
}

// Reads count hexadecimal digits at *at (within stop) into *value.
bool hex_digits(const char *message, WORD *at, WORD stop, int count, DWORD *value) {
    DWORD v = 0;
    for (int i = 0; i < count; i++, (*at)++) {
        if (*at >= stop)
            return false;
        char c = message[*at];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<DWORD>(d);
    }
    *value = v;
    return true;
}

// The end of the NUL-ended field at *at (within stop): *at moves past its NUL.
bool field(const char *message, WORD *at, WORD stop, const char **text) {
    if (*at >= stop)
        return false;
    const void *nul = memchr(message + *at, 0, stop - *at);
    if (!nul)
        return false;
    *text = message + *at;
    *at = static_cast<WORD>(static_cast<const char *>(nul) - message + 1);
    return true;
}

// "FT": user, NUL, flag (2 hex), command code, count (3 hex), payload size (3 hex), file name,
// NUL, payload, NUL, request id. The payload length runs from the payload to the message's end.
void file_transfer_process(WORD node, const char *message, WORD length) {
    WORD at = 2;
    const char *user = nullptr, *file_name = nullptr;
    DWORD flags = 0, block = 0, block_size = 0;
    char code = 0;
    bool ok = field(message, &at, length, &user) && hex_digits(message, &at, length, 2, &flags);
    if (ok && at < length)
        code = message[at++];
    else
        ok = false;
    ok = ok && hex_digits(message, &at, length, 3, &block) &&
         hex_digits(message, &at, length, 3, &block_size) &&
         field(message, &at, length, &file_name);
    if (!ok) {
        report_error(ERR_WARNING, "zebnet FT msg: fields not ended");
        return;
    }
    if (block_size == 0 || !file_name[0])
        return;
    // A file written or deleted on a peer's word is remote administration.
    if (!zebnet_remote_admin_allowed("File transfer", zebnet_node[node].cur_ip_address))
        return;
    const char *payload = message + at;
    WORD payload_length = static_cast<WORD>(length - at);
    // The request id follows the payload's NUL and runs to the message's end.
    char id[64] = {};
    const void *nul = memchr(payload, 0, payload_length);
    if (nul) {
        const char *from = static_cast<const char *>(nul) + 1;
        size_t n = static_cast<size_t>(message + length - from);
        n = strnlen(from, n);
        if (n >= sizeof id)
            n = sizeof id - 1;
        memcpy(id, from, n);
    }
    zebnet_record_peer_set(zebnet_node[node].cur_ip_address);
    wapi_Text_file_transfer_return(MSRC_ZEBNET, FT_PEER_SOCKET, user, "FT", code,
                                   static_cast<BYTE>(flags), static_cast<WORD>(block),
                                   static_cast<WORD>(block_size), file_name, id, payload,
                                   payload_length, TRUE);
    zebnet_record_peer_set(0);
}

// Waits while the configuration files load, so that a record from a peer is executed against
// the loaded configuration rather than lost. FALSE when the link ended meanwhile.
bool load_wait(WORD node) {
    ZEBNET_NODE &n = zebnet_node[node];
    bool said = false;
    while (cfg_file_startup.load()) {
        if (__atomic_load_n(&n.txhdlr.task_no, __ATOMIC_RELAXED) == ZEBNET_NO_TASK)
            return false;
        if (!said)
            dbg_printf("\n%08lx: zebnet rx'd record held until the configuration load ends",
                       static_cast<unsigned long>(n.cur_ip_address));
        said = true;
        Sleep(20);
    }
    return true;
}

// A second line behind the gate: a record of identities, partners, rights or credentials runs
// only with remote administration allowed and from a configured unit, and a record of the
// unit's own state never comes from a peer. Why it is refused, or null.
const char *record_refusal(WORD node, WORD mtype, const char *message, WORD length) {
    WORD code_length = ZEBMStrings[mtype].length;
    ZEBM_CLASS cls =
        ZEBM_record_class(mtype, message + code_length, static_cast<WORD>(length - code_length));
    if (cls == ZEBM_CLASS::own)
        return "the unit's own state, never a peer's";
    if (zebnet_gate_verdict(cls, ZEBNET_ORIGIN::unit) == ZEBNET_VERDICT::refuse)
        return zebnet_remote_admin_refusal(zebnet_node[node].cur_ip_address);
    return nullptr;
}

// Any message not recognised otherwise: a configuration record, executed here as if read from
// a file, with the unit network as its source. A code no record has is refused as a record
// from any other door is (a control message, "Z", that this unit does not know is not); both
// give 0, not recognised.
WORD record_process(WORD node, char *message, WORD length) {
    ZEBNET_NODE &n = zebnet_node[node];
    if (!load_wait(node)) {
        report_error(ERR_WARNING, "zebnet rx'd record dropped: link ended during the "
                                  "configuration load");
        return 1;
    }
    ZEBM_CREATE create = nullptr;
    WORD mtype = ZEBM_record_type(message, length, nullptr, &create);
    if (mtype >= NUM_MSGTYPE && message[0] == 'Z')
        return 0;
    cfg_door_scope door("unit network", n.cur_ip_address);
    if (mtype < NUM_MSGTYPE)
        if (const char *why = record_refusal(node, mtype, message, length)) {
            cfg_record_refuse_text(message, length, why);
            return 1;
        }
    if (mtype >= NUM_MSGTYPE || !create) {
        cfg_record_run(message, length, MSRC_ZEBNET, waq_message_default_priority); // refused
        // A message of no known code is still no sign of the peer's life.
        return mtype < NUM_MSGTYPE ? 1 : 0;
    }
    count(node, ZRXE_RECORD);
    // A transfer from the peer may still be running: the changeover waits for it, and for a
    // status device's record also refreshes.
    if (!get(n.cfg_transfer_done))
        xover_delay(1000, mtype == MSGTYPE_SD || mtype == MSGTYPE_SC);
    zebnet_record_peer_set(n.cur_ip_address);
    cfgbuf_message_execute(message, length, MSRC_ZEBNET, waq_message_default_priority);
    zebnet_record_peer_set(0);
    return 1;
}

} // namespace

BYTE zebnet_rx_event_count(WORD node, ZEBNET_RX_EVENT event) {
    if (node >= MAX_ZEB_NODE || event < 0 || event >= ZRXE_COUNT)
        return 0;
    return __atomic_load_n(&rx_events[node][event], __ATOMIC_RELAXED);
}

void _zebnet_output_request_process(WORD, const char *, WORD, int) {}

void zebnet_output_request_reply_process(WORD node, const char *message, WORD length) {
    if (node >= MAX_ZEB_NODE)
        return;
    ZEBNET_NODE &n = zebnet_node[node];
    router_lock lock;
    rws_lockw(&rws_remote_update);
    MEMIDX output = routput_request_reply_process(message, length);
    ROUTER_OUTPUT *o = output != NULL_MEMIDX ? router_output_record(output) : nullptr;
    if (o && o->zebnet_orq_loc != NULL_MEMIDX) {
        WORD object = 0;
        if (_unqueue(&object, o->zebnet_orq_loc, &n.orq_queue.start, &n.orq_queue.end, __FILE__,
                     __LINE__) &&
            n.orq_queue_count > 0)
            n.orq_queue_count--;
        o->zebnet_orq_loc = NULL_MEMIDX;
    }
    rws_unlockw(&rws_remote_update);
}

WORD zebnet_receive_process(WORD node, char *message, WORD length) {
    if (node >= MAX_ZEB_NODE || !message || length == 0)
        return 0;
    ZEBNET_NODE &n = zebnet_node[node];
    console_download_state(node);

    if (message[0] == 'Z') {
        if (starts(message, length, "ZHELLO?", 7)) {
            zebnet_request_set(node, ZRQ_HLO);
            zebnet_post_tx_task(node);
        } else if (starts(message, length, "ZHELLO!", 7)) {
        } else if (starts(message, length, "ZXFERD", 6)) {
            // The end of a partner's configuration transfer: only a configured unit is one.
            dbg_printf_ex(0, "\ngot xfer_done");
            put(n.cfg_transfer_done, TRUE);
            if (n.configured)
                xover_toggle_enable(1, TRUE);
        } else if (starts(message, length, "ZCONSOL1", 8)) {
            put(n.console_online, TRUE);
            if (n.configured)
                xover_master_event(XME_REMOTE_CONSOLE_ONLINE);
            if (get(n.console_configuring)) {
                refresh_restart(node);
                put(n.console_configuring, FALSE);
                dbg_printf("\nrxtask: conscfg done: req refrest restart (2)");
            }
        } else if (starts(message, length, "ZCONSOL2", 8)) {
            put(n.console_online, TRUE);
            put(n.console_configuring, TRUE);
        } else if (starts(message, length, "ZCONSOL0", 8)) {
            if (n.configured)
                xover_master_event(XME_IDLE);
            if (get(n.console_configuring)) {
                refresh_restart(node);
                put(n.console_configuring, FALSE);
            }
            put(n.console_online, FALSE);
        } else if (starts(message, length, "ZRUNNING", 8)) {
            if (!get(n.cfg_transfer_permitted)) {
                put(n.cfg_transfer_done, FALSE);
                __atomic_store_n(&n.transfer_refusals, 0, __ATOMIC_RELAXED); // a new transfer
                dbg_printf("\n%08lx: Config transfer permitted",
                           static_cast<unsigned long>(n.cur_ip_address));
            }
            put(n.cfg_transfer_permitted, TRUE);
        } else if (starts(message, length, CFG_TRANSFER_FORM, CFG_TRANSFER_FORM_LENGTH)) {
            // A transferred record in its printable form: run as the record itself.
            char record[ZEBNET_MAX_MESSAGE + 1];
            WORD got = cfg_transfer_unform(message + CFG_TRANSFER_FORM_LENGTH,
                                           static_cast<WORD>(length - CFG_TRANSFER_FORM_LENGTH),
                                           record, ZEBNET_MAX_MESSAGE);
            if (got == 0) {
                report_error(ERR_WARNING, "zebnet transferred record dropped: bad printable form");
                return 1;
            }
            record[got] = 0;
            return record_process(node, record, got);
        } else if (starts(message, length, "ZSTARTING", 9) || starts(message, length, "ZNULL", 5)) {
        } else if (starts(message, length, "ZREBOOT", 7)) {
            zebnet_remote_reboot(n.cur_ip_address);
        } else {
            return record_process(node, message, length);
        }
        count(node, ZRXE_CONTROL);
        return 1;
    }

    if (starts(message, length, "DO", 2)) {
        count(node, ZRXE_DO);
        // The partner's crosspoints keep a standby's model current, its own routers' too.
        routput_partner_record(n.configured && zebnet_partner(node));
        routput_rx_process(message, length, FALSE);
        routput_partner_record(FALSE);
    } else if (starts(message, length, "DQ", 2)) {
        count(node, ZRXE_DC);
        zebnet_output_request_process(node, message, length);
    } else if (starts(message, length, "DC", 2)) {
        count(node, ZRXE_DC);
        zebnet_output_request_reply_process(node, message, length);
    } else if (starts(message, length, "SR", 2)) {
        count(node, ZRXE_SR);
        rdevice_sdr_process(message, length);
    } else if (starts(message, length, "VC", 2)) {
        count(node, ZRXE_VC);
        variable_rx_process(message, length);
    } else if (starts(message, length, "SG", 2)) {
        count(node, ZRXE_SG);
        rdevice_signal_connect_process(message, length, n.cur_ip_address, !n.configured);
    } else if (starts(message, length, "ON", 2)) {
        rdevice_io_name_update_process(TRUE, message, length);
    } else if (starts(message, length, "IN", 2)) {
        rdevice_io_name_update_process(FALSE, message, length);
    } else if (starts(message, length, "WE", 2)) {
    } else if (starts(message, length, "FT", 2)) {
        file_transfer_process(node, message, length);
    } else {
        return record_process(node, message, length);
    }
    return 1;
}
