// The task that runs one NV9000 device's connection, for either NV9000 reader: it finds a
// working connection (main or backup), waits for the line to fall silent, subscribes to every
// destination, fetches names, then polls in the background at TxDelay, serves new outputs and
// inputs, runs the take check and hands every reply to its reader's handlers.
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "readers/nvision/nv9000/nv9000.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "util/snprintf.h"

namespace {

enum TASK_STATE : int32_t { TASKNV9000_RESET = 0, TASKNV9000_TX = 1, TASKNV9000_RX = 2 };
enum TX_STATE : int32_t { MSG_SB_DST = 0, MSG_GN_SRC = 1, MSG_QD_DST = 2 };

constexpr WORD PACE_TIME = 40;
constexpr WORD INITIAL_TIMEOUT = 10000;
constexpr WORD PROBE_TIMEOUT = 2000;
constexpr WORD SILENCE_TIMEOUT = 3000;
constexpr int SILENCE_MESSAGES = 10;
constexpr int PROBE_ATTEMPTS = 15;
constexpr WORD SLICE_MS = 250; // a long receive is cut into slices so a removal is seen soon

BOOL simulate() {
    return debug_flag[0x2F];
}

struct TASK {
    NV9000_READER *r;
    WORD d;
    TASK_STATE task_state;
    TX_STATE tx_state;
    BOOL startup, sb_tx_done, first_sb_tx;
    char first_name[88];
    WORD first_level;
    MEMIDX first_input;
    DWORD next_msg, next_msg2, src_dest_flag;
    BOOL special_rx, rx_short;
    int32_t rx_general_timeout, rx_general_gtick;
    int32_t tx_subscription_delay, tx_subscription_gtick;
    int32_t tx_background_delay, tx_background_gtick;
    int32_t tx_delay_tick, sb_delay_tick;
    BOOL reinstall_requested, sleep_flag;
    int probe_attempts;
};

BOOL running(const TASK &t) {
    return __atomic_load_n(&t.r->port_ctrl[t.d].running, __ATOMIC_ACQUIRE);
}

BOOL debug(WORD bit) {
    return nv9000_debug_on() && (debug_output_verbosity & bit);
}

const char *lbl(const TASK &t) {
    return t.r->kind->logical ? "nv9000L" : "NV9000";
}

WORD current_socket(const TASK &t) {
    return __atomic_load_n(&t.r->device_handle[t.d].current, __ATOMIC_ACQUIRE);
}

// One receive of up to timeout ms, in slices, so that a removal ends it early; a connection
// that fails at once is not asked again before its slice has passed.
COMERR receive(TASK &t, RX_MSG_INFO *info, WORD timeout) {
    int32_t start = 0;
    exec_elapsed_time(&start);
    for (;;) {
        LONG passed = exec_elapsed_time_int(&start);
        LONG left = static_cast<LONG>(timeout) - (passed > 0 ? passed : 0);
        WORD slice = static_cast<WORD>(left < SLICE_MS ? (left > 0 ? left : 0) : SLICE_MS);
        int32_t began = 0;
        exec_elapsed_time(&began);
        COMERR rc = _nv9000_receive_message(t.d, current_socket(t), info, slice);
        if (rc == COMERR_RXERR) {
            // The stream can no longer be framed: a new connection starts it afresh.
            TCPIPReset(current_socket(t));
            nv9000_transport_reset(t.d);
        }
        if (rc != COMERR_NODATA || left <= SLICE_MS || !running(t))
            return rc;
        LONG took = exec_elapsed_time_int(&began);
        if (took >= 0 && took < slice)
            Sleep(static_cast<DWORD>(slice - took));
    }
}

void clear_cycle(TASK &t) {
    t.sb_tx_done = FALSE;
    t.first_sb_tx = TRUE;
    t.first_name[0] = 0;
    t.first_level = 0;
    t.first_input = NULL_MEMIDX;
    t.next_msg = t.next_msg2 = 0;
}

void set_name_flag(TASK &t, MEMIDX input) {
    if (input < MAX_INPUT_NAMES)
        __atomic_store_n(&t.r->query_input_name_flag[input], 1, __ATOMIC_RELEASE);
}

void pace(int32_t *tick, DWORD ms) {
    LONG passed = exec_elapsed_time_int(tick);
    if (passed >= 0 && static_cast<DWORD>(passed) < ms)
        Sleep(ms - static_cast<DWORD>(passed));
    exec_elapsed_time(tick);
}

// The source-name request of an input, as the reader asks for it.
COMERR source_name(TASK &t, const char *name, WORD level, BOOL flush) {
    if (!t.r->kind->logical)
        return t.r->kind->send(t.d, 2, nullptr, level, name, flush, __LINE__);
    BOOL extended =
        __atomic_load_n(&t.r->port_ctrl[t.d].nameReqType, __ATOMIC_ACQUIRE) == NRT_EXTENDED;
    return t.r->kind->send(t.d, extended ? 3 : 5, nullptr, 0, name, flush, __LINE__);
}
COMERR dest_name(TASK &t, const char *name, WORD level, BOOL flush) {
    if (!t.r->kind->logical)
        return t.r->kind->send(t.d, 2, name, level, nullptr, flush, __LINE__);
    BOOL extended =
        __atomic_load_n(&t.r->port_ctrl[t.d].nameReqType, __ATOMIC_ACQUIRE) == NRT_EXTENDED;
    return t.r->kind->send(t.d, extended ? 2 : 4, name, 0, nullptr, flush, __LINE__);
}

void reset_connection(TASK &t) {
    t.task_state = TASKNV9000_RESET;
    t.rx_general_timeout = 0;
}

// Subscription and status query of an output from a queue entry; TRUE when one was usable.
BOOL serve_new_bus(TASK &t, NV9000_QUEUE *q, BOOL subscribe, COMERR *code) {
    DWORD entry;
    NV9000_PORT_CTRL &p = t.r->port_ctrl[t.d];
    while (nv9000_queue_get(q, &entry)) {
        MEMIDX router = static_cast<MEMIDX>(entry >> 16), output = static_cast<MEMIDX>(entry);
        if (router != p.router_index)
            continue;
        WORD number = 0xFFFF;
        char level_name[11] = "";
        BOOL ok = t.r->kind->logical
                      ? get_router_numeric_output_and_levelname(router, output, NT_SECONDARY,
                                                                &number, nullptr, 0)
                      : get_router_numeric_output_and_levelname(
                            router, output, NT_SECONDARY, &number, level_name, sizeof level_name);
        if (!ok || number == 0xFFFF)
            continue;
        WORD level = 0;
        if (!t.r->kind->logical) {
            const char *c =
                level_name[0] == 'm' || level_name[0] == 'M' ? level_name + 1 : level_name;
            level = static_cast<WORD>(strtoul(c, nullptr, 10));
        }
        char dn[8];
        MySnprintf(dn, sizeof dn, "%03d", number);
        if (debug(0x40))
            dbg_printf("\n%s: SB & QD new bus=%s level=%d", lbl(t), dn, level);
        COMERR rc = COMERR_OK;
        if (subscribe)
            rc = t.r->kind->send(t.d, 0, dn, level, nullptr, FALSE, __LINE__);
        if (rc == COMERR_OK || rc == COMERR_BUFFERING)
            rc = t.r->kind->send(t.d, 1, dn, level, nullptr, FALSE, __LINE__);
        *code = rc;
        return TRUE;
    }
    return FALSE;
}

BOOL serve_new_input(TASK &t, COMERR *code) {
    DWORD entry;
    NV9000_PORT_CTRL &p = t.r->port_ctrl[t.d];
    while (nv9000_queue_get(&t.r->new_input_queue[t.d], &entry)) {
        MEMIDX router = static_cast<MEMIDX>(entry >> 16), input = static_cast<MEMIDX>(entry);
        if (router != p.router_index)
            continue;
        WORD number = 0xFFFF;
        char level_name[11] = "";
        if (!get_router_numeric_input_and_levelname(router, input, NT_SECONDARY, &number,
                                                    t.r->kind->logical ? nullptr : level_name,
                                                    t.r->kind->logical ? 0 : sizeof level_name) ||
            number == 0xFFFF)
            continue;
        WORD level = t.r->kind->logical ? 0 : static_cast<WORD>(strtoul(level_name, nullptr, 10));
        set_name_flag(t, input);
        char sn[8];
        MySnprintf(sn, sizeof sn, "%03d", number);
        if (debug(0x40))
            dbg_printf("\n%s: query new input name: %s[%d]", lbl(t), sn, level);
        *code = source_name(t, sn, level, FALSE);
        return TRUE;
    }
    return FALSE;
}

// Takes handed-over addresses, or re-creates the connections on request.
void reconnect(TASK &t) {
    NV9000_READER *r = t.r;
    NV9000_PORT_CTRL &p = r->port_ctrl[t.d];
    NV9000_HARDWARE_PORT &h = r->device_handle[t.d];
    EnterCriticalSection(&r->new_ip_lock);
    BOOL handed = r->new_ip[t.d][0] || r->new_ip[t.d][1];
    LeaveCriticalSection(&r->new_ip_lock);
    if (!handed && !t.reinstall_requested)
        return;
    if (debug(8))
        dbg_printf("\n%s_reinstall execute device=%d IP=%lx,%lx ",
                   r->kind->logical ? "nv9000l" : "Nv9000", t.d,
                   static_cast<unsigned long>(p.ip_addr1), static_cast<unsigned long>(p.ip_addr2));
    nv9000_hardware_lockw(t.d);
    WORD main = h.main, backup = h.backup;
    __atomic_store_n(&h.main, NULL_SOCKET, __ATOMIC_RELEASE);
    __atomic_store_n(&h.backup, NULL_SOCKET, __ATOMIC_RELEASE);
    __atomic_store_n(&h.current, NULL_SOCKET, __ATOMIC_RELEASE);
    nv9000_hardware_unlockw(t.d);
    if (main != NULL_SOCKET)
        nv9000_uninstall(t.d, main);
    if (backup != NULL_SOCKET && backup != main)
        nv9000_uninstall(t.d, backup);
    if (!t.reinstall_requested) {
        EnterCriticalSection(&r->new_ip_lock);
        p.ip_addr1 = r->new_ip[t.d][0];
        p.ip_addr2 = r->new_ip[t.d][1];
        r->new_ip[t.d][0] = r->new_ip[t.d][1] = 0;
        LeaveCriticalSection(&r->new_ip_lock);
    }
    WORD delay = static_cast<WORD>(__atomic_load_n(&r->options.connect_delay, __ATOMIC_ACQUIRE));
    BOOL ok = TRUE;
    main = backup = NULL_SOCKET;
    if (p.ip_addr1 != 0)
        ok = nv9000_install(r->kind->model, r->logical_port[t.d], t.d, p.router_index, p.ip_port[0],
                            &main, p.ip_addr1, delay);
    if (!ok && nv9000_debug_on())
        dbg_printf("\n%s: can't create the SOCKET for IP address %lx", r->kind->lower,
                   static_cast<unsigned long>(p.ip_addr1));
    backup = main;
    if (ok && p.ip_addr2 != 0 && p.ip_addr2 != p.ip_addr1)
        ok = nv9000_install(r->kind->model, r->logical_port[t.d], t.d, p.router_index, p.ip_port[1],
                            &backup, p.ip_addr2, delay);
    if (main == NULL_SOCKET)
        main = backup;
    if (!ok) {
        if (main != NULL_SOCKET)
            nv9000_uninstall(t.d, main);
        if (backup != NULL_SOCKET && backup != main)
            nv9000_uninstall(t.d, backup);
        main = backup = NULL_SOCKET;
    }
    nv9000_hardware_lockw(t.d);
    __atomic_store_n(&h.main, main, __ATOMIC_RELEASE);
    __atomic_store_n(&h.backup, backup, __ATOMIC_RELEASE);
    __atomic_store_n(&h.current, backup, __ATOMIC_RELEASE);
    nv9000_hardware_unlockw(t.d);
    nv9000_transport_reset(t.d);
    t.task_state = TASKNV9000_RESET;
    t.reinstall_requested = FALSE;
}

void prepare_subscription(TASK &t) {
    NV9000_READER *r = t.r;
    t.task_state = TASKNV9000_TX;
    t.tx_state = MSG_SB_DST;
    t.tx_subscription_delay =
        static_cast<int32_t>(__atomic_load_n(&tx_subscription_holdoff, __ATOMIC_ACQUIRE));
    exec_elapsed_time(&t.tx_subscription_gtick);
    t.tx_background_delay = 500;
    exec_elapsed_time(&t.tx_background_gtick);
    if (debug(4))
        dbg_printf("\n%s: subscribing to dest's", lbl(t));
    clear_cycle(t);
    nv9000_transport_drop(t.d);
    nv9000_queue_clear(&r->new_bus_queue[t.d]);
    nv9000_queue_clear(&r->new_input_queue[t.d]);
    if (r->kind->logical)
        nv9000_queue_clear(&r->changed_bus_queue[t.d]);
    memset(r->query_input_name_flag, 0, sizeof r->query_input_name_flag);
    // Every input known now is asked for by the cycles; only later ones come through the queue.
    MEMIDX router = r->port_ctrl[t.d].router_index;
    if (router != NULL_MEMIDX) {
        WORD user = router_input_list_register(router);
        if (user < NV9000_NULL_USER) {
            for (MEMIDX i = router_input_list_scan(user, router, TRUE); i != NULL_MEMIDX;
                 i = router_input_list_scan(user, router, FALSE))
                set_name_flag(t, i);
            router_input_list_unregister(user, router);
        }
    }
    clear_cycle(t);
    exec_elapsed_time(&t.sb_delay_tick);
}

void state_reset(TASK &t) {
    RX_MSG_INFO info;
    BOOL answered = FALSE;
    while (running(t) && !answered) {
        nv9000_transport_drop(t.d);
        BOOL sent = FALSE;
        while (running(t)) {
            t.probe_attempts++;
            NV9000_HARDWARE_PORT &h = t.r->device_handle[t.d];
            nv9000_hardware_lockw(t.d);
            if (h.backup != NULL_SOCKET) {
                WORD cur = h.current;
                WORD next = cur == h.main && h.main != h.backup ? h.backup : h.main;
                // Another connection's bytes begin a stream of their own.
                if (cur != next) {
                    __atomic_store_n(&h.current, next, __ATOMIC_RELEASE);
                    nv9000_transport_reset(t.d);
                }
                if (debug(2))
                    dbg_printf("\n%s: socket switch cur=%d main=%d bckp=%d ", lbl(t), h.current,
                               h.main, h.backup);
            }
            nv9000_hardware_unlockw(t.d);
            COMERR rc = t.r->kind->send(t.d, 1, "001", 1, nullptr, TRUE, __LINE__);
            if (rc == COMERR_OK) {
                sent = TRUE;
                break;
            }
            if (t.probe_attempts % PROBE_ATTEMPTS == 0) {
                if (debug(2))
                    dbg_printf("\n%s: error 0x%04x on send after reset - resetting cur=%d main=%d "
                               "bckp=%d ",
                               lbl(t), static_cast<unsigned>(rc), h.current, h.main, h.backup);
                t.reinstall_requested = TRUE;
                return;
            }
            if (debug(2))
                dbg_printf("\n%s: error 0x%04x on send after reset ", lbl(t),
                           static_cast<unsigned>(rc));
            Sleep(100);
        }
        if (!sent)
            return;
        if (simulate())
            break;
        COMERR rc = receive(t, &info, PROBE_TIMEOUT);
        if (rc == COMERR_OK) {
            nv9000_release_message(t.d, &info);
            answered = TRUE;
        }
    }
    if (!running(t))
        return;
    t.probe_attempts = 0;
    // The line must fall silent before the subscription, but a busy router cannot hold it.
    int drained = 0;
    while (!simulate() && running(t)) {
        if (receive(t, &info, SILENCE_TIMEOUT) != COMERR_OK)
            break;
        nv9000_release_message(t.d, &info);
        if (++drained >= SILENCE_MESSAGES) {
            char text[64];
            MySnprintf(text, sizeof text, "%s: router busy: wait for silence aborted ",
                       t.r->kind->label);
            report_error(ERR_WARNING, text);
            break;
        }
    }
    prepare_subscription(t);
}

// One transmit pass; the result of the sends in *code, FALSE when nothing was to be sent.
BOOL state_tx(TASK &t, COMERR *code) {
    NV9000_READER *r = t.r;
    NV9000_PORT_CTRL &p = r->port_ctrl[t.d];
    char name[88];
    WORD level = 0;
    MEMIDX index = NULL_MEMIDX;
    *code = COMERR_OK;
    t.rx_short = FALSE;
    DWORD sb_delay = __atomic_load_n(&r->options.sb_delay, __ATOMIC_ACQUIRE);
    switch (t.tx_state) {
    case MSG_SB_DST:
        if (t.startup || t.tx_subscription_delay <= 0) {
            pace(&t.sb_delay_tick, sb_delay);
            if (t.sb_tx_done)
                return FALSE;
            if (!nv9000_get_next_router_output(r, t.d, name, sizeof name, &level, 0)) {
                Sleep(30);
                if (debug(2))
                    dbg_printf("\n%s: no valid destn's defined\t", lbl(t));
                return FALSE;
            }
            if (!t.first_sb_tx && strcmp(name, t.first_name) == 0 && level == t.first_level) {
                t.startup = FALSE;
                t.tx_state = MSG_GN_SRC;
                clear_cycle(t);
                if (debug(4))
                    dbg_printf("\n%s: getting src names ", lbl(t));
                exec_elapsed_time(&t.sb_delay_tick);
            } else if (t.first_sb_tx) {
                t.first_sb_tx = FALSE;
                MySnprintf(t.first_name, sizeof t.first_name, "%s", name);
                t.first_level = level;
            }
            COMERR rc = r->kind->send(t.d, 0, name, level, nullptr, FALSE, __LINE__);
            if (rc == COMERR_OK || rc == COMERR_BUFFERING)
                rc = r->kind->send(t.d, 1, name, level, nullptr, FALSE, __LINE__);
            *code = rc;
            return TRUE;
        }
        t.tx_subscription_delay -= exec_elapsed_time(&t.tx_subscription_gtick);
        if (t.tx_subscription_delay <= 0) {
            t.tx_subscription_delay = 0;
            t.rx_short = TRUE;
            return TRUE;
        }
        if (debug(2) && t.tx_subscription_delay % 1000 == 0)
            dbg_printf("\n%s: subs delay %d ", lbl(t), t.tx_subscription_delay);
        t.tx_background_delay -= exec_elapsed_time(&t.tx_background_gtick);
        if (t.tx_background_delay <= 0) {
            t.tx_background_delay = 500;
            if (nv9000_get_next_router_input(r, t.d, name, sizeof name, &level, &index)) {
                set_name_flag(t, index);
                *code = source_name(t, name, level, TRUE);
            }
            return TRUE;
        }
        t.rx_short = TRUE;
        return TRUE;
    case MSG_GN_SRC:
        pace(&t.sb_delay_tick, sb_delay);
        if (t.next_msg2++ & 1) {
            BOOL sent = FALSE;
            if (r->kind->logical) {
                sent = serve_new_bus(t, &r->new_bus_queue[t.d], TRUE, code) ||
                       serve_new_bus(t, &r->changed_bus_queue[t.d], FALSE, code);
            } else {
                sent = serve_new_bus(t, &r->new_bus_queue[t.d], TRUE, code);
            }
            if (!sent)
                t.rx_short = TRUE;
            return TRUE;
        }
        if (t.sb_tx_done)
            return FALSE;
        if (!nv9000_get_next_router_input(r, t.d, name, sizeof name, &level, &index)) {
            if (__atomic_load_n(&nv9000_tx_compact, __ATOMIC_ACQUIRE))
                nv9000_flush(t.d, current_socket(t), 1000);
            t.tx_state = MSG_QD_DST;
            clear_cycle(t);
            exec_elapsed_time(&t.tx_delay_tick);
            t.rx_short = TRUE;
            return TRUE;
        }
        if (!t.first_sb_tx && index == t.first_input) {
            t.tx_state = MSG_QD_DST;
            clear_cycle(t);
            exec_elapsed_time(&t.tx_delay_tick);
            if (debug(4))
                dbg_printf("\n%s: going to background mode ", lbl(t));
            t.rx_general_timeout =
                static_cast<int32_t>(__atomic_load_n(&r->options.rx_timeout, __ATOMIC_ACQUIRE));
            exec_elapsed_time(&t.rx_general_gtick);
        } else if (t.first_sb_tx) {
            t.first_sb_tx = FALSE;
            t.first_input = index;
        }
        set_name_flag(t, index);
        *code = source_name(t, name, level, FALSE);
        return TRUE;
    case MSG_QD_DST: {
        t.special_rx = FALSE;
        // A changed destination's query goes with the other requests of the pass.
        if (r->kind->logical)
            serve_new_bus(t, &r->changed_bus_queue[t.d], FALSE, code);
        BOOL sent = serve_new_bus(t, &r->new_bus_queue[t.d], TRUE, code);
        sent |= serve_new_input(t, code);
        if (sent)
            return TRUE;
        DWORD poll = __atomic_load_n(&nv9000_polltime, __ATOMIC_ACQUIRE);
        nv9000_output_ctrl_check(r, r->logical_port[t.d], p.router_index);
        LONG passed = exec_elapsed_time_int(&t.tx_delay_tick);
        if (passed >= 0 && static_cast<DWORD>(passed) < poll) {
            t.rx_short = TRUE;
            return TRUE;
        }
        BOOL any = FALSE;
        if ((t.next_msg++ & 1) == 0) {
            if (nv9000_get_next_router_output(r, t.d, name, sizeof name, &level, 0)) {
                *code = r->kind->send(t.d, 1, name, level, nullptr, TRUE, __LINE__);
                any = TRUE;
            }
        } else if (t.src_dest_flag++ & 1) {
            if (nv9000_get_next_router_input(r, t.d, name, sizeof name, &level, &index)) {
                set_name_flag(t, index);
                *code = source_name(t, name, level, TRUE);
                any = TRUE;
            }
        } else if (nv9000_get_next_router_output(r, t.d, name, sizeof name, &level, 1)) {
            *code = dest_name(t, name, level, TRUE);
            any = TRUE;
        }
        if (any) {
            exec_elapsed_time(&t.tx_delay_tick);
            return TRUE;
        }
        Sleep(20);
        return FALSE;
    }
    }
    return FALSE;
}

void state_rx(TASK &t) {
    RX_MSG_INFO info;
    WORD wait = t.special_rx || t.rx_short ? PACE_TIME : INITIAL_TIMEOUT;
    BOOL long_wait = wait == INITIAL_TIMEOUT;
    t.rx_short = FALSE;
    if (simulate()) {
        t.task_state = TASKNV9000_TX;
        return;
    }
    for (;;) {
        COMERR rc = receive(t, &info, wait);
        if (rc == COMERR_RXERR) {
            reset_connection(t);
            return;
        }
        if (rc != COMERR_OK)
            break;
        wait = PACE_TIME;
        long_wait = FALSE;
        if (t.rx_general_timeout > 0) {
            t.rx_general_timeout =
                static_cast<int32_t>(__atomic_load_n(&t.r->options.rx_timeout, __ATOMIC_ACQUIRE));
            exec_elapsed_time(&t.rx_general_gtick);
        }
        BOOL reset = t.r->kind->dispatch(t.d, &info);
        nv9000_release_message(t.d, &info);
        if (reset) {
            if (debug(2))
                dbg_printf("\n%s: reset %d ", lbl(t), t.d);
            reset_connection(t);
            return;
        }
    }
    if (long_wait && running(t)) {
        if (debug(2))
            dbg_printf("\n%s apl(%d): reset at %d", t.r->kind->label, t.d, __LINE__);
        reset_connection(t);
        return;
    }
    t.task_state = TASKNV9000_TX;
}

// The release of a removed device, by its own task.
void remove_execute(TASK &t) {
    NV9000_READER *r = t.r;
    NV9000_PORT_CTRL &p = r->port_ctrl[t.d];
    NV9000_HARDWARE_PORT &h = r->device_handle[t.d];
    nv9000_port_lockw(t.d);
    nv9000_queue_clear(&r->new_bus_queue[t.d]);
    nv9000_queue_clear(&r->new_input_queue[t.d]);
    nv9000_queue_clear(&r->changed_bus_queue[t.d]);
    memset(r->query_input_name_flag, 0, sizeof r->query_input_name_flag);
    nv9000_port_unlockw(t.d);
    WORD main = h.main, backup = h.backup;
    if (main != NULL_SOCKET)
        nv9000_uninstall(t.d, main);
    if (backup != NULL_SOCKET && backup != main)
        nv9000_uninstall(t.d, backup);
    if (main == NULL_SOCKET && backup == NULL_SOCKET)
        nv9000_uninstall(t.d, NULL_SOCKET);
    nv9000_port_lockw(t.d);
    MEMIDX router = p.router_index;
    r->logical_port[t.d] = 0xFFFF;
    __atomic_store_n(&h.main, NULL_SOCKET, __ATOMIC_RELEASE);
    __atomic_store_n(&h.backup, NULL_SOCKET, __ATOMIC_RELEASE);
    __atomic_store_n(&h.current, NULL_SOCKET, __ATOMIC_RELEASE);
    if (p.oplist_handle < NV9000_NULL_USER)
        router_output_list_unregister(p.oplist_handle, router);
    if (p.oplist_handle1 < NV9000_NULL_USER)
        router_output_list_unregister(p.oplist_handle1, router);
    if (p.iplist_handle < NV9000_NULL_USER)
        router_input_list_unregister(p.iplist_handle, router);
    p.oplist_handle = p.oplist_handle1 = p.iplist_handle = NV9000_NULL_USER;
    p.router_index = NULL_MEMIDX;
    p.ip_addr1 = p.ip_addr2 = 0;
    EnterCriticalSection(&r->new_ip_lock);
    r->new_ip[t.d][0] = r->new_ip[t.d][1] = 0;
    LeaveCriticalSection(&r->new_ip_lock);
    p.router_name[0] = 0;
    nv9000_device_release(t.d);
    if (nv9000_debug_on())
        dbg_printf("\n%s task terminated ", r->kind->lower);
    TASKHDL task = __atomic_load_n(&r->task_no[t.d], __ATOMIC_ACQUIRE);
    __atomic_store_n(&r->task_no[t.d], NULL_TASK, __ATOMIC_RELEASE);
    nv9000_port_unlockw(t.d);
    exec_task_terminate(task);
}

DWORD task_body(NV9000_READER *r, USER_PTR arg) {
    if (arg < 0 || arg >= MAX_NV9000) {
        report_error(ERR_WARNING, "NV9000: task without a device");
        return 0;
    }
    TASK t = {};
    t.r = r;
    t.d = static_cast<WORD>(arg);
    if (nv9000_debug_on())
        dbg_printf("\n%s task started ", r->kind->lower);
    t.task_state = TASKNV9000_RESET;
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (running(t) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0) {
        }
    t.special_rx = TRUE;
    t.startup = TRUE;
    exec_elapsed_time(&t.tx_subscription_gtick);
    exec_elapsed_time(&t.tx_background_gtick);
    exec_elapsed_time(&t.tx_delay_tick);
    exec_elapsed_time(&t.sb_delay_tick);
    r->port_ctrl[t.d].poll_timer = 0;
    for (;;) {
        if (!running(t))
            remove_execute(t);
        if (t.sleep_flag) {
            t.sleep_flag = FALSE;
            Sleep(500);
        }
        nv9000_port_lockw(t.d);
        if (r->kind->logical)
            nv9000l_option_check(t.d);
        reconnect(t);
        NV9000_HARDWARE_PORT &h = r->device_handle[t.d];
        if (h.main == NULL_SOCKET && h.backup == NULL_SOCKET && !simulate()) {
            t.sleep_flag = TRUE;
        } else {
            if (debug(4))
                dbg_printf("\n%s: taskstate=%d ", lbl(t), t.task_state);
            switch (t.task_state) {
            case TASKNV9000_RESET:
                state_reset(t);
                break;
            case TASKNV9000_TX: {
                COMERR code = COMERR_OK;
                if (state_tx(t, &code)) {
                    BOOL compact = __atomic_load_n(r->kind->logical ? &r->options.tx_compact
                                                                    : &nv9000_tx_compact,
                                                   __ATOMIC_ACQUIRE);
                    if (compact && code == COMERR_BUFFERING && !t.rx_short)
                        break;
                    if (code == COMERR_OK || code == COMERR_BUFFERING) {
                        t.task_state = TASKNV9000_RX;
                    } else {
                        if (debug(2))
                            dbg_printf("\n%s apl(%d): reset at %d", r->kind->label, t.d, __LINE__);
                        reset_connection(t);
                    }
                }
                break;
            }
            case TASKNV9000_RX:
                state_rx(t);
                break;
            }
            if (t.rx_general_timeout > 0) {
                t.rx_general_timeout -= exec_elapsed_time(&t.rx_general_gtick);
                if (t.rx_general_timeout <= 0) {
                    if (debug(2))
                        dbg_printf("\n%s apl(%d): reset at %d", r->kind->label, t.d, __LINE__);
                    reset_connection(t);
                }
            }
        }
        nv9000_port_unlockw(t.d);
        nv9000_port_yield(t.d);
        exec_task_return(__atomic_load_n(&r->task_no[t.d], __ATOMIC_ACQUIRE));
    }
}

} // namespace

DWORD nv9000_task(USER_PTR device_no) {
    return task_body(&nv9000_reader, device_no);
}

DWORD nv9000l_task(USER_PTR device_no) {
    return task_body(&nv9000l_reader, device_no);
}
