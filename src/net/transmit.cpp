// The transmit process of a unit network link: what one pass of a peer's transmit task sends,
// the refresh walks after a link comes up, the keep-alive and console status steps and the
// configuration transfer to the redundancy partner.
#include "net/transmit.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "cfg/cfgxfer.h"
#include "comm/comerr.h"
#include "console/console.h"
#include "console/reports.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "net/gate.h"
#include "net/links.h"
#include "net/nodes.h"
#include "net/queues.h"
#include "net/txbuffer.h"
#include "util/snprintf.h"

namespace {

constexpr WORD TRANSFER_BUFFER_SIZE = 2048;
constexpr LONG TRANSFER_DELAY = 20000;
constexpr LONG CONSOLE_WAIT_LIMIT = 29999;
constexpr DWORD TRANSFER_PACE_MS = 50;

// A send on the transmit connection failed inside the configuration store's walk, where the
// node lock may not be taken (it ranks below the store's locks): the pass resets the link once
// the walk has returned.
thread_local bool hook_send_failed;

// "D - ZEBNET debug"
bool debug_on() {
    return debug_flag[13];
}

LONG now_tick() {
    return static_cast<LONG>(read_timer_tick());
}

// The time since *gtick, which moves on to now.
LONG since(LONG *gtick) {
    LONG now = now_tick();
    LONG elapsed = now - *gtick;
    *gtick = now;
    return elapsed;
}

// The transmit connection as the node lock guards it; only this task changes it.
WORD tx_socket(WORD node) {
    EnterCriticalSection(&zebnet_node[node].cs);
    WORD tx = zebnet_node[node].txhdlr.socket;
    LeaveCriticalSection(&zebnet_node[node].cs);
    return tx;
}

bool partner_without_backup_updates(WORD node) {
    return zebnet_partner(node) && !zebnet_backup_xpt_update_enable;
}

// The request flags of the refreshes: output requests, signals and status devices always,
// crosspoints unless the peer is the partner and backup updates are off.
void refresh_flags_set(WORD node) {
    DWORD bits = ZRQ_ORQ | ZRQ_SIG | ZRQ_SDR;
    if (!partner_without_backup_updates(node))
        bits |= ZRQ_XPT;
    zebnet_request_set(node, bits);
}

bool console_downloading() {
    return ZEBcona_configuring();
}

bool starting_up() {
    return cfg_file_startup || cfgbuf_startup;
}

// The sends of one pass. Every failed send or buffer write resets the link once, here.
struct Pass {
    WORD node;
    WORD tx;
    bool failed = false;

    bool fail(COMERR r, int line) {
        if (r == COMERR_OK)
            return true;
        if (!failed)
            _zebnet_tx_fail(node, line);
        failed = true;
        return false;
    }
    bool send(const char *message, WORD length, int line) {
        return fail(zebnet_send_message(tx, node, message, length, ZEBNET_SEND_TIMEOUT), line);
    }
    bool send_text(const char *text, int line) {
        char message[16];
        int n = MySnprintf(message, sizeof message, "%s%c", text, ZEBNET_ETX);
        return send(message, static_cast<WORD>(n), line);
    }
    bool write(const char *message, WORD length, BOOL *flushed, int line) {
        return fail(zebnet_write_txbuffer(tx, node, message, length, TIMEOUT_TXMSG, flushed), line);
    }
    bool flush(int line) { return write(nullptr, 0, nullptr, line); }
};

// "ZCONSOL2" while the console downloads, "ZCONSOL1" while it is online, else "ZCONSOL0".
void console_status(Pass &pass, TX_WORKSPACE *workspace, bool offline_too) {
    const char *text = nullptr;
    if (ZEBcona_online())
        text = console_downloading() ? "ZCONSOL2" : "ZCONSOL1";
    else if (offline_too)
        text = "ZCONSOL0";
    workspace->console_message_check = 0;
    workspace->console_message_gtick = now_tick();
    if (text)
        pass.send_text(text, __LINE__);
}

// A walk that reports its end starts from its first element next time.
template <class Index> WORD ended(WORD result, Index *index) {
    if (result == COMERR_DONE)
        *index = 0;
    return result;
}

// One step of a refresh walk (crosspoints, signals, status devices). FALSE when its condition
// does not hold, so the choice goes on; TRUE ends the choice; *sent when it wrote a record or
// its walk goes on.
template <class Walk>
bool refresh_step(Pass &pass, DWORD bit, bool condition, bool drop, Walk walk, bool *sent) {
    if (!(zebnet_request_flags(pass.node) & bit) || !condition)
        return false;
    if (drop) {
        zebnet_request_clear(pass.node, bit);
        return true;
    }
    WORD r = walk();
    if (r == COMERR_DONE) {
        zebnet_request_clear(pass.node, bit);
    } else {
        pass.fail(r, __LINE__);
        *sent = true; // the walk goes on at once
    }
    return true;
}

// Advances the transfer delay: the console downloading clears it, an idle console online lets
// the transfer start after 30 s of console time, otherwise it counts down.
void transfer_delay_advance(TX_WORKSPACE *workspace) {
    if (workspace->transfer_delay <= 0)
        return;
    if (ZEBcona_online()) {
        if (console_downloading()) {
            workspace->transfer_delay = 0;
            dbg_printf("\nzebnet config file transfer timer cleared");
            return;
        }
        workspace->console_wait += since(&workspace->console_wait_gtick);
        workspace->transfer_delay = workspace->console_wait > CONSOLE_WAIT_LIMIT ? 0 : 10000;
        return;
    }
    workspace->transfer_delay -= since(&workspace->gtick);
    if (workspace->transfer_delay < 1) {
        workspace->transfer_delay = 0;
        dbg_printf("\nzebnet config file transfer delay done");
    }
}

// One step of the configuration transfer to the partner; TRUE when it wrote anything.
bool transfer_step(Pass &pass, CFGTFR_HOOK *hook, TX_WORKSPACE *workspace, LONG *period) {
    WORD node = pass.node;
    ZEBNET_NODE &n = zebnet_node[node];
    BOOL done = __atomic_load_n(&n.cfg_transfer_done, __ATOMIC_RELAXED);
    BOOL permitted = __atomic_load_n(&n.cfg_transfer_permitted, __ATOMIC_RELAXED);
    if (debug_on())
        dbg_printf("\nzebnet(%d) tfrdone=%d tfrperm=%d cfgstart=%d tfrdelay=%d ", node, done,
                   permitted, cfg_file_startup.load(), static_cast<int>(workspace->transfer_delay));
    if (done || !permitted || !(cfg_transfer_enable & CFGT_BKP) || cfg_file_startup ||
        workspace->transfer_delay != 0 || cfgbuf_busy())
        return false;
    if (!zebnet_partner(node) || !(xover_present() || xover_local_master()) ||
        !xover_local_active(node) || console_downloading()) {
        workspace->cfg_mtype = CFG_TRANSFER_START; // the next transfer begins again
        return false;
    }
    char record[TRANSFER_BUFFER_SIZE]; // on the transmit task's large stack
    WORD length = TRANSFER_BUFFER_SIZE;
    hook_send_failed = false;
    BOOL more =
        cfg_file_transfer(record, &length, &workspace->cfg_mtype, &workspace->cfg_record_no, hook);
    if (hook_send_failed) {
        pass.fail(COMERR_SENDERR, __LINE__);
        return true;
    }
    if (!more) {
        __atomic_store_n(&n.cfg_transfer_done, TRUE, __ATOMIC_RELAXED);
        workspace->cfg_mtype = CFG_TRANSFER_START;
    }
    Sleep(TRANSFER_PACE_MS);
    bool wrote = false;
    // A pair keeps one arguments file: what the partner's gate would refuse from this unit is
    // left out here (identities and rights without remote administration, the changeover's
    // own saved state always).
    if (length > 0 &&
        zebnet_gate_verdict(zebnet_message_class(record, length),
                            zebnet_remote_admin ? ZEBNET_ORIGIN::unit_admin
                                                : ZEBNET_ORIGIN::unit) == ZEBNET_VERDICT::refuse) {
        if (debug_on())
            dbg_printf("\nzebnet(%d) transfer leaves out a record of type %d", node,
                       workspace->cfg_mtype);
        length = 0;
        *period = 1;
    } else if (length == 0 && more) {
        report_error(ERR_INFO, "zero-length message");
    }
    // The link carries printable text ended by ETX: a record with other bytes (an account's
    // binary fields, an access byte that is the ETX itself) goes in its printable form.
    char formed[TRANSFER_BUFFER_SIZE];
    if (length > 0) {
        length = cfg_transfer_form(record, length, formed, TRANSFER_BUFFER_SIZE - 1);
        if (length == 0) {
            report_error(ERR_WARNING, "Transfer leaves out a record too long in printable form");
            *period = 1;
        }
    }
    if (length > 0) {
        formed[length++] = static_cast<char>(ZEBNET_ETX);
        zebnet_traffic_log_update2();
        BOOL flushed = FALSE;
        if (!pass.write(formed, length, &flushed, __LINE__))
            return true;
        if (!flushed)
            *period = 1;
        wrote = true;
    }
    if (!more) {
        // Through the buffer, so that it never overtakes the last records still waiting there.
        dbg_printf("\nsending xfer_done");
        char xferd[] = {'Z', 'X', 'F', 'E', 'R', 'D', static_cast<char>(ZEBNET_ETX)};
        if (pass.write(xferd, sizeof xferd, nullptr, __LINE__))
            pass.flush(__LINE__);
        wrote = true;
    }
    return wrote;
}

// Step 5.5.4: the message queue, the status-device queue, then the transfer, once the peer
// has reported that it runs.
bool queues_and_transfer(Pass &pass, CFGTFR_HOOK *hook, TX_WORKSPACE *workspace, LONG *period) {
    transfer_delay_advance(workspace);
    if (!__atomic_load_n(&zebnet_node[pass.node].cfg_transfer_permitted, __ATOMIC_RELAXED))
        return false;
    char message[TRANSFER_BUFFER_SIZE]; // on the transmit task's large stack
    WORD length = zebnet_msg_update_execute(pass.node, message, sizeof message);
    if (length == 0)
        length = zebnet_sdr_update_execute(pass.node, message, sizeof message);
    if (length > 0) {
        pass.write(message, length, nullptr, __LINE__);
        return true;
    }
    return transfer_step(pass, hook, workspace, period);
}

// The keep-alive step: the background crosspoint refresh, then a unit status or a console
// status every fourth step, three steps apart.
void keep_alive_step(Pass &pass, TX_WORKSPACE *workspace, bool xpt_was_clear) {
    WORD node = pass.node;
    workspace->null_message_delay = 0;
    DWORD con = ((zebnet_request_flags(node) >> ZRQ_CON_SHIFT) + 1) & 3;
    zebnet_request_clear(node, ZRQ_CON);
    zebnet_request_set(node, con << ZRQ_CON_SHIFT);
    if (xpt_was_clear && !starting_up() && !console_downloading()) {
        WORD r = zebnet_xpt_background_refresh(node, &workspace->output_index);
        if (r == COMERR_DONE)
            workspace->output_index = 0;
        else if (!pass.fail(r, __LINE__))
            return;
    }
    if (con == 0)
        console_status(pass, workspace, true);
    else if (con == 1)
        pass.send_text(cfg_file_startup ? "ZSTARTING" : "ZRUNNING", __LINE__);
}

} // namespace

void _zebnet_transmit_process_restart(WORD node, CFGTFR_HOOK *hook, TX_WORKSPACE *workspace, int) {
    if (node >= MAX_ZEB_NODE || !hook || !workspace)
        return;
    ZEBNET_NODE &n = zebnet_node[node];
    refresh_flags_set(node);
    __atomic_store_n(&n.cfg_transfer_done, FALSE, __ATOMIC_RELAXED);
    __atomic_store_n(&n.cfg_transfer_permitted, FALSE, __ATOMIC_RELAXED);
    LONG now = now_tick();
    *hook = CFGTFR_HOOK{};
    hook->fnc = zebmsg_dummy_hook;
    hook->gtick = now;
    hook->zebnode = node;
    *workspace = TX_WORKSPACE{};
    workspace->cfg_mtype = CFG_TRANSFER_START;
    workspace->transfer_delay = TRANSFER_DELAY;
    workspace->gtick = workspace->console_wait_gtick = workspace->null_message_gtick =
        workspace->console_message_gtick = now;
}

void zebnet_transmit_refresh_restart(WORD node, TX_WORKSPACE *workspace) {
    if (node >= MAX_ZEB_NODE || !workspace)
        return;
    workspace->output_index = 0;
    workspace->statdev_index = 0;
    workspace->signal_index = 0;
    refresh_flags_set(node);
}

BOOL zebnet_transmit_process(WORD node, CFGTFR_HOOK *hook, TX_WORKSPACE *workspace, LONG *period) {
    *period = 1000;
    if (node >= MAX_ZEB_NODE || !hook || !workspace)
        return FALSE;
    ZEBNET_NODE &n = zebnet_node[node];
    EnterCriticalSection(&n.cs);
    bool no_tx = n.txhdlr.socket == ZEBNET_NO_SOCKET;
    if (no_tx)
        n.reply_request = 0;
    LeaveCriticalSection(&n.cs);
    if (no_tx)
        return FALSE;
    zebnet_hello_probe(node);
    Pass pass{node, tx_socket(node)};
    if (pass.tx == ZEBNET_NO_SOCKET)
        return FALSE;
    if (zebnet_request_flags(node) & ZRQ_RST) {
        zebnet_transmit_refresh_restart(node, workspace);
        zebnet_request_clear(node, ZRQ_RST);
    }

    char message[TRANSFER_BUFFER_SIZE]; // on the transmit task's large stack
    bool sent = false;
    WORD length;
    if (zebnet_request_flags(node) & ZRQ_HLO) {
        zebnet_request_clear(node, ZRQ_HLO);
        pass.send_text("ZHELLO!", __LINE__);
        sent = true;
    } else if ((length = zebnet_dimsg_update_execute(node, message, sizeof message)) > 0) {
        pass.write(message, length, nullptr, __LINE__);
        sent = true;
    } else if ((length = zebnet_xpt_update_execute(node, message, sizeof message)) > 0) {
        // During a console download crosspoints wait in the buffer with everything else.
        if (console_downloading())
            pass.write(message, length, nullptr, __LINE__);
        else
            pass.send(message, length, __LINE__);
        sent = true;
    } else if (__atomic_load_n(&n.console_detected, __ATOMIC_RELAXED) > 0) {
        console_status(pass, workspace, false);
        __atomic_sub_fetch(&n.console_detected, 1, __ATOMIC_RELAXED);
        sent = true;
    } else {
        workspace->null_message_delay += since(&workspace->null_message_gtick);
        if (workspace->null_message_delay < zebnet_txrate) {
            bool walks = !starting_up() && !console_downloading();
            bool inactive = !xover_local_active(node);
            bool partner = zebnet_partner(node);
            bool chosen =
                refresh_step(
                    pass, ZRQ_XPT, walks, inactive || (partner && !zebnet_backup_xpt_update_enable),
                    [&] {
                        return ended(zebnet_xpt_update_refresh(node, &workspace->output_index),
                                     &workspace->output_index);
                    },
                    &sent) ||
                refresh_step(
                    pass, ZRQ_SIG, walks, inactive || (partner && !zebnet_backup_xpt_update_enable),
                    [&] {
                        return ended(zebnet_signal_update_refresh(node, &workspace->signal_index),
                                     &workspace->signal_index);
                    },
                    &sent) ||
                refresh_step(
                    pass, ZRQ_SDR, walks && __atomic_load_n(&n.console_online, __ATOMIC_RELAXED),
                    inactive || partner,
                    [&] {
                        return ended(zebnet_sdr_update_refresh(node, &workspace->statdev_index),
                                     &workspace->statdev_index);
                    },
                    &sent);
            if (!chosen)
                sent = queues_and_transfer(pass, hook, workspace, period);
        } else {
            keep_alive_step(pass, workspace, !(zebnet_request_flags(node) & ZRQ_XPT));
            sent = true;
        }
    }

    if (pass.failed)
        return TRUE;
    if (sent)
        zebnet_post_tx_task(node);
    else if (!console_downloading())
        pass.flush(__LINE__);
    return TRUE;
}

void zebnet_console_online_detect() {
    zebnet_node_locks_ready();
    rws_lockw(&rws_iplist_lock);
    for (WORD n = zebnet_ip_list.start; n < MAX_ZEB_NODE; n = zebnet_node[n].ip_list.next) {
        if (n == zebnet_local_node || is_my_ip_address(zebnet_node[n].cur_ip_address) == IPMINE)
            continue;
        __atomic_store_n(&zebnet_node[n].console_detected, static_cast<WORD>(3), __ATOMIC_RELAXED);
    }
    rws_unlockw(&rws_iplist_lock);
}

void zebmsg_dummy_hook(void *arg) {
    auto *hook = static_cast<CFGTFR_HOOK *>(arg);
    if (!hook || hook->zebnode >= MAX_ZEB_NODE)
        return;
    hook->elapsed += since(&hook->gtick);
    if (hook->elapsed < 1000)
        return;
    hook->elapsed = 0;
    if (hook_send_failed)
        return;
    // This task alone changes the transmit connection, so it reads it without the node lock,
    // which ranks below the store's locks held around this call.
    WORD tx = zebnet_node[hook->zebnode].txhdlr.socket;
    if (tx == ZEBNET_NO_SOCKET)
        return;
    char znull[] = {'Z', 'N', 'U', 'L', 'L', static_cast<char>(ZEBNET_ETX)};
    if (zebnet_send_message(tx, hook->zebnode, znull, sizeof znull, ZEBNET_SEND_TIMEOUT) !=
        COMERR_OK)
        hook_send_failed = true;
}
