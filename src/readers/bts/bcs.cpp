// The BCS Z-command reader: set-up and removal of a port, bus registration from the router's
// outputs and the three bus lists, the receive ring and the byte-at-a-time transmitter under the
// router's XON/XOFF, the take callback, the status replies into router output control and the
// port task's transmit state machine. One copy of the code serves both rows; each row has its
// own records and its constant table (bcs3000a_model, bcsmars_model).
#include "readers/bts/bcs.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/logger.h"
#include "port/dos.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/snprintf.h"

BCS_SWR_CTRL bcs3000a_swr_ctrl[MAX_BCS3000_PORT];
BCS_SWR_CTRL bcsmars_swr_ctrl[MAX_BCS3000_PORT];
const BCS_MODEL bcs3000a_model = {RM_BCS3000A, "BCS3000A", TRUE, bcs3000a_swr_ctrl};
const BCS_MODEL bcsmars_model = {RM_MARS, "BCSMARS", FALSE, bcsmars_swr_ctrl};

namespace {

constexpr BYTE CR = 0x0D, XON = 0x11, XOFF = 0x13;
constexpr WORD NAME_SIZE = 81;
constexpr int STATE_STEPS = 16; // a state machine run that does not settle is a bug, not a hang

BOOL made[2] = {FALSE, FALSE};

template <typename T> T load(const T *v) {
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}
template <typename T> void store(T *v, T x) {
    __atomic_store_n(v, x, __ATOMIC_RELEASE);
}

BOOL debug_on(const BCS_SWR_CTRL *p) {
    return debug_channel_now() == p->logical_port;
}
BOOL verbose(const BCS_SWR_CTRL *p, WORD bit) {
    return debug_on(p) && (debug_output_verbosity & bit);
}
BOOL running(const BCS_SWR_CTRL *p) {
    return load(&p->run);
}
BOOL ready(const BCS_SWR_CTRL *p) {
    return load(&p->tables_ready);
}

void dbg_print_message(const BCS_SWR_CTRL *p, const char *prefix, const BYTE *text, WORD n) {
    if (!debug_on(p))
        return;
    dbg_printf("\n%s", prefix);
    for (WORD i = 0; i < n; i++)
        dbg_printf(text[i] >= 0x20 && text[i] < 0x7F ? "%c" : "[%02x]", text[i]);
}

BCS_SWR_CTRL *record_of(const BCS_MODEL &m, LPORT logical_port) {
    return logical_port < MAX_BCS3000_PORT ? &m.ports[logical_port] : nullptr;
}

// ---- Bus lists: each operation takes its list's lock (recursive: holders may call in) ----

void list_append(BCS_SWR_CTRL *p, int16_t *first, int16_t *last, WORD bus) {
    BCS_BUS_CTRL &b = p->bus[bus];
    b.next = BCS_LIST_END;
    b.prev = *last;
    if (*last == BCS_LIST_END)
        *first = static_cast<int16_t>(bus);
    else
        p->bus[*last].next = static_cast<int16_t>(bus);
    *last = static_cast<int16_t>(bus);
}

void list_unlink(BCS_SWR_CTRL *p, int16_t *first, int16_t *last, WORD bus) {
    BCS_BUS_CTRL &b = p->bus[bus];
    if (b.prev == BCS_LIST_END)
        *first = b.next;
    else
        p->bus[b.prev].next = b.next;
    if (b.next == BCS_LIST_END)
        *last = b.prev;
    else
        p->bus[b.next].prev = b.prev;
    b.prev = b.next = BCS_NOT_LISTED;
}

void add_to_new_bus_list(BCS_SWR_CTRL *p, WORD bus) {
    EnterCriticalSection(&p->new_bus_access);
    list_append(p, &p->new_bus_first, &p->new_bus_last, bus);
    p->bus[bus].in_new_list = TRUE;
    LeaveCriticalSection(&p->new_bus_access);
    if (verbose(p, 1))
        dbg_printf("bcs_add_new_bus %d ", bus);
}

void remove_from_new_bus_list(BCS_SWR_CTRL *p, WORD bus) {
    EnterCriticalSection(&p->new_bus_access);
    list_unlink(p, &p->new_bus_first, &p->new_bus_last, bus);
    p->bus[bus].in_new_list = FALSE;
    LeaveCriticalSection(&p->new_bus_access);
}

void add_to_def_bus_list(BCS_SWR_CTRL *p, WORD bus) {
    EnterCriticalSection(&p->def_bus_access);
    BOOL was_empty = p->def_bus_first == BCS_LIST_END;
    list_append(p, &p->def_bus_first, &p->def_bus_last, bus);
    p->bus[bus].in_def_list = TRUE;
    LeaveCriticalSection(&p->def_bus_access);
    if (verbose(p, 1))
        dbg_printf(was_empty ? "bcs: bus %d defined (2) " : "bcs: bus %d defined (1) ", bus);
}

void remove_from_def_bus_list(BCS_SWR_CTRL *p, WORD bus) {
    EnterCriticalSection(&p->def_bus_access);
    list_unlink(p, &p->def_bus_first, &p->def_bus_last, bus);
    p->bus[bus].in_def_list = FALSE;
    LeaveCriticalSection(&p->def_bus_access);
    if (verbose(p, 1))
        dbg_printf("\nbcs: bus %d de-defined ", bus);
}

void add_to_swt_bus_list(BCS_SWR_CTRL *p, WORD bus) {
    EnterCriticalSection(&p->swt_bus_access);
    BCS_BUS_CTRL &b = p->bus[bus];
    if (b.swt_next == BCS_NOT_LISTED) {
        b.swt_next = BCS_LIST_END;
        b.swt_prev = p->swt_bus_last;
        if (p->swt_bus_last == BCS_LIST_END)
            p->swt_bus_first = static_cast<int16_t>(bus);
        else
            p->bus[p->swt_bus_last].swt_next = static_cast<int16_t>(bus);
        p->swt_bus_last = static_cast<int16_t>(bus);
    }
    LeaveCriticalSection(&p->swt_bus_access);
}

void remove_from_swt_bus_list(BCS_SWR_CTRL *p, WORD bus) {
    EnterCriticalSection(&p->swt_bus_access);
    BCS_BUS_CTRL &b = p->bus[bus];
    if (b.swt_prev == BCS_LIST_END)
        p->swt_bus_first = b.swt_next;
    else
        p->bus[b.swt_prev].swt_next = b.swt_next;
    if (b.swt_next == BCS_LIST_END)
        p->swt_bus_last = b.swt_prev;
    else
        p->bus[b.swt_next].swt_prev = b.swt_prev;
    b.swt_prev = b.swt_next = BCS_NOT_LISTED;
    LeaveCriticalSection(&p->swt_bus_access);
}

void add_to_swt_inp_list(BCS_SWR_CTRL *p, WORD bus, WORD input, WORD level) {
    EnterCriticalSection(&p->swt_bus_access);
    p->bus[bus].input_no = input;
    p->bus[bus].input_level = level;
    LeaveCriticalSection(&p->swt_bus_access);
}

void remove_from_swt_inp_list(BCS_SWR_CTRL *p, WORD bus, WORD *input, WORD *level) {
    EnterCriticalSection(&p->swt_bus_access);
    *input = p->bus[bus].input_no;
    *level = p->bus[bus].input_level;
    LeaveCriticalSection(&p->swt_bus_access);
}

BOOL lists_waiting(BCS_SWR_CTRL *p) {
    EnterCriticalSection(&p->new_bus_access);
    EnterCriticalSection(&p->def_bus_access);
    EnterCriticalSection(&p->swt_bus_access);
    BOOL waiting = p->swt_bus_first != BCS_LIST_END || p->new_bus_first != BCS_LIST_END;
    LeaveCriticalSection(&p->swt_bus_access);
    LeaveCriticalSection(&p->def_bus_access);
    LeaveCriticalSection(&p->new_bus_access);
    return waiting;
}

BOOL swt_waiting(BCS_SWR_CTRL *p) {
    EnterCriticalSection(&p->swt_bus_access);
    BOOL waiting = p->swt_bus_first != BCS_LIST_END;
    LeaveCriticalSection(&p->swt_bus_access);
    return waiting;
}

// An output of the bus is made (levels as held_levels has them): the bus starts again, with no
// levels seen and no take pending, and is announced to the router before any other poll.
void bus_announce(BCS_SWR_CTRL *p, WORD bus, BYTE levels) {
    EnterCriticalSection(&p->new_bus_access);
    EnterCriticalSection(&p->def_bus_access);
    EnterCriticalSection(&p->swt_bus_access);
    BCS_BUS_CTRL &b = p->bus[bus];
    if (levels & ~BCS_WHOLE_BUS) {
        b.specified_level = TRUE;
        b.level_def = static_cast<BYTE>(b.level_def | (levels & ~BCS_WHOLE_BUS));
    }
    if (levels & BCS_WHOLE_BUS)
        b.any_level = TRUE;
    b.input_no = BCS_NULL_INP;
    b.input_level = 0;
    b.level_mask = 0;
    LeaveCriticalSection(&p->swt_bus_access);
    BOOL signal = FALSE;
    if (!b.in_new_list) {
        if (b.in_def_list)
            remove_from_def_bus_list(p, bus);
        add_to_new_bus_list(p, bus);
        signal = TRUE;
    }
    LeaveCriticalSection(&p->def_bus_access);
    LeaveCriticalSection(&p->new_bus_access);
    if (signal)
        SetEvent(p->hSignal);
}

// ---- Transmit ----

// The next byte of the message in the buffer, from the task (the transmitter idle or paused).
void start_transmit(BCS_SWR_CTRL *p) {
    BCS_TX_CTRL &tx = p->tx;
    EnterCriticalSection(&p->cs_atomic);
    WORD left = load(&tx.bcount1);
    if (left != 0) {
        WORD get = load(&tx.get);
        if (get == 0)
            dbg_print_message(p, "TX: ", tx.buf, load(&tx.bcount2));
        store(&tx.get, static_cast<WORD>(get + 1));
        store(&tx.bcount1, static_cast<WORD>(left - 1));
        AsyncSendChar(p->logical_port, tx.buf[get]);
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    }
    LeaveCriticalSection(&p->cs_atomic);
}

void send(BCS_SWR_CTRL *p, const char *text) {
    size_t n = strlen(text);
    if (n == 0 || n > BCS_TX_BUF_LEN)
        return;
    EnterCriticalSection(&p->cs_atomic);
    memcpy(p->tx.buf, text, n);
    store(&p->tx.bcount2, static_cast<WORD>(n));
    store(&p->tx.get, static_cast<WORD>(0));
    store(&p->tx.bcount1, static_cast<WORD>(n));
    LeaveCriticalSection(&p->cs_atomic);
    start_transmit(p);
}

void resend(BCS_SWR_CTRL *p) {
    EnterCriticalSection(&p->cs_atomic);
    store(&p->tx.get, static_cast<WORD>(0));
    store(&p->tx.bcount1, load(&p->tx.bcount2));
    LeaveCriticalSection(&p->cs_atomic);
    start_transmit(p);
}

// On each transmit-ready event: the next byte, unless XOFF holds the line.
void bcs3000ServiceTransmitter(BCS_SWR_CTRL *p) {
    BCS_TX_CTRL &tx = p->tx;
    EnterCriticalSection(&p->cs_atomic);
    if (load(&tx.xoff_rcvd)) {
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
        store(&tx.xoff_time, GetTickCount());
        store(&tx.paused, TRUE);
    } else {
        WORD left = load(&tx.bcount1);
        if (left == 0) {
            AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
        } else {
            WORD get = load(&tx.get);
            store(&tx.get, static_cast<WORD>(get + 1));
            store(&tx.bcount1, static_cast<WORD>(left - 1));
            AsyncSendChar(p->logical_port, tx.buf[get]);
        }
    }
    LeaveCriticalSection(&p->cs_atomic);
}

// ---- Router output control ----

void take_event(const BCS_MODEL &m, WORD lport, MEMIDX output, WORD count, const MEMIDX *inputs);

void bcs3000a_status_update(const BCS_MODEL &m, BCS_SWR_CTRL *p, const char *oname,
                            const char *iname) {
    MEMIDX router = p->device_index;
    ROUTER_KEPT output = reader_output_kept(router, oname, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    if (create_router_input(router, iname, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
        return;
    router_control_output_update(p->logical_port, router, output, 1, iname, ROCC_CLRTIMER, -1,
                                 m.model == RM_MARS ? bcsmars_take_event : bcs3000a_take_event);
}

DWORD bcs3000a_output_ctrl_check(const BCS_MODEL &m, BCS_SWR_CTRL *p) {
    if (p->ctrl_oplist_handle >= BCS_NULL_USER)
        return 0;
    DWORD result = 0;
    MEMIDX router = p->device_index;
    for (ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
         output.index != NULL_MEMIDX;
         output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, FALSE))
        result = router_control_output_update(
            p->logical_port, router, output, 0, nullptr, ROCC_CLRTIMER, -1,
            m.model == RM_MARS ? bcsmars_take_event : bcs3000a_take_event);
    return result;
}

// Three leading decimal digits: their number, or -1.
int bus_number(const char *text) {
    for (int i = 0; i < 3; i++)
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return -1;
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

void take_event(const BCS_MODEL &m, WORD lport, MEMIDX output, WORD count, const MEMIDX *inputs) {
    BCS_SWR_CTRL *p = record_of(m, lport);
    if (!p || !load(&p->task_running) || !ready(p))
        return;
    MEMIDX router = p->device_index;
    char name[NAME_SIZE] = "";
    WORD output_level = BCS_NO_LEVEL;
    if (!get_router_output_name_and_numeric_level(router, output, name, sizeof name, NT_SECONDARY,
                                                  &output_level))
        return;
    int bus = bus_number(name);
    if (bus < 0)
        return;
    if (verbose(p, 2))
        dbg_printf("\ntake_exc : idx %d-%d len %d out %s ", output,
                   count && inputs ? inputs[0] : NULL_MEMIDX, count, name);
    // The names are read before the list locks are taken: the router callback takes those
    // locks while the router model holds its own.
    int source = -1;
    WORD source_level = BCS_NO_LEVEL;
    for (WORD i = 0; i < count && inputs; i++) {
        char in_name[NAME_SIZE] = "";
        WORD level = BCS_NO_LEVEL;
        if (!get_router_input_name_and_numeric_level(router, inputs[i], in_name, sizeof in_name,
                                                     NT_SECONDARY, &level))
            continue;
        if (verbose(p, 2))
            dbg_printf("in %s ", in_name);
        int number = bus_number(in_name);
        if (number < 0)
            break;
        if (verbose(p, 2))
            dbg_printf("%d-%d[%d] ", bus, number, output_level);
        // A later matching input replaces an earlier one: the bus keeps one pending take.
        if (level == output_level) {
            source = number;
            source_level = level;
        }
    }
    // An input found to be another record since the take was checked: nothing is taken.
    if (router_take_refused())
        return;
    EnterCriticalSection(&p->def_bus_access);
    EnterCriticalSection(&p->swt_bus_access);
    if (p->bus[bus].in_def_list) {
        if (verbose(p, 2))
            dbg_printf("op-def'd ");
        if (source >= 0) {
            add_to_swt_inp_list(p, static_cast<WORD>(bus), static_cast<WORD>(source), source_level);
            add_to_swt_bus_list(p, static_cast<WORD>(bus));
        }
        SetEvent(p->hSignal);
    }
    LeaveCriticalSection(&p->swt_bus_access);
    LeaveCriticalSection(&p->def_bus_access);
}

// ---- The port task ----

BYTE level_mask_of(BCS_SWR_CTRL *p, int16_t bus) {
    EnterCriticalSection(&p->new_bus_access);
    BYTE mask = p->bus[bus].level_mask;
    LeaveCriticalSection(&p->new_bus_access);
    return mask;
}

void link_alive(BCS_SWR_CTRL *p) {
    comled_update(p->comled_handle, BCS_LINK_MS);
}

// The next defined bus in rotation whose offline count is 2 or less; -1 when none.
int next_rotation_bus(BCS_SWR_CTRL *p) {
    BCS_TASK_STATE &s = p->task;
    if (p->def_bus_first == BCS_LIST_END)
        return -1;
    int16_t stop = BCS_NOT_LISTED, previous = BCS_NOT_LISTED;
    for (int steps = 0; steps < MAX_BCS3000_BUS; steps++) {
        if (stop != BCS_NOT_LISTED && stop == previous)
            break;
        if (debug_on(p))
            dbg_printf("\nnext bus ");
        int16_t candidate = s.next_def_bus;
        if (candidate < 0 || candidate >= static_cast<int16_t>(MAX_BCS3000_BUS) ||
            !p->bus[candidate].in_def_list) {
            candidate = p->def_bus_first;
            if (verbose(p, 1))
                dbg_printf("(bus not in def list - select first bus %d) ", candidate);
        } else if (verbose(p, 1)) {
            dbg_printf("(next bus %d selected) ", candidate);
        }
        int16_t next = p->bus[candidate].next;
        s.next_def_bus = next == BCS_LIST_END ? p->def_bus_first : next;
        if (verbose(p, 1))
            dbg_printf(next == BCS_LIST_END ? "(nextbus wrapped to %d) " : "(nextbus=%d) ",
                       s.next_def_bus);
        if (p->bus[candidate].offline <= 2) {
            if (debug_on(p))
                dbg_printf("(not offline %d)", p->bus[candidate].offline);
            return candidate;
        }
        if (stop == BCS_NOT_LISTED) {
            stop = s.next_def_bus;
            if (debug_on(p))
                dbg_printf("\nbus %03d timed out (skipped %d)", candidate, candidate);
        }
        previous = candidate;
    }
    if (debug_on(p))
        dbg_printf("(not found)");
    return -1;
}

void send_link_test(BCS_SWR_CTRL *p, int next_state, DWORD now) {
    BCS_TASK_STATE &s = p->task;
    s.ZA_rcvd = s.ZX_rcvd = FALSE;
    send(p, "ZA\r");
    s.bcs_tx_state = next_state;
    s.tx_time = now;
    s.bcs_tx_wait = ZA_RESPONSE_TIME;
}

// State BCS_TX_SEND_ZW: a waiting take, else a new bus, else the next defined bus.
void send_next_request(BCS_SWR_CTRL *p, DWORD now) {
    BCS_TASK_STATE &s = p->task;
    if (verbose(p, 1))
        dbg_printf("\nbcs_task : SEND_ZW(%d) ", s.bcs_tx_state);
    EnterCriticalSection(&p->new_bus_access);
    EnterCriticalSection(&p->def_bus_access);
    EnterCriticalSection(&p->swt_bus_access);
    p->take_bus = BCS_LIST_END;
    int poll = -1;
    if (p->swt_bus_first != BCS_LIST_END) {
        p->take_bus = p->swt_bus_first;
        p->report_mask = 0;
        WORD input = BCS_NULL_INP, level = BCS_NO_LEVEL;
        remove_from_swt_inp_list(p, static_cast<WORD>(p->take_bus), &input, &level);
        p->take_input = static_cast<int16_t>(input);
        p->take_level = level;
        remove_from_swt_bus_list(p, static_cast<WORD>(p->take_bus));
        if (verbose(p, 1))
            dbg_printf("swt_bus done ");
    } else if (p->new_bus_first != BCS_LIST_END) {
        poll = p->new_bus_first;
        remove_from_new_bus_list(p, static_cast<WORD>(poll));
        add_to_def_bus_list(p, static_cast<WORD>(poll));
        if (verbose(p, 1))
            dbg_printf("new_bus ");
    } else {
        if (verbose(p, 1))
            dbg_printf("nxt_bus ");
        poll = next_rotation_bus(p);
    }
    LeaveCriticalSection(&p->swt_bus_access);
    LeaveCriticalSection(&p->def_bus_access);
    LeaveCriticalSection(&p->new_bus_access);
    char text[BCS_TX_BUF_LEN + 1];
    int bus = p->take_bus != BCS_LIST_END ? p->take_bus : poll;
    if (bus < 0) {
        if (debug_on(p))
            dbg_printf("\nSendZW: no buses defined");
        send_link_test(p, BCS_TX_WAIT_TEST_ZA2, now);
        return;
    }
    if (p->take_bus != BCS_LIST_END) {
        if (p->take_level != BCS_NO_LEVEL)
            MySnprintf(text, sizeof text, "ZS%03u%03u%u\r", static_cast<unsigned>(bus),
                       static_cast<unsigned>(p->take_input), static_cast<unsigned>(p->take_level));
        else
            MySnprintf(text, sizeof text, "ZS%03u%03u\r", static_cast<unsigned>(bus),
                       static_cast<unsigned>(p->take_input));
    } else {
        MySnprintf(text, sizeof text, "ZW%03u\r", static_cast<unsigned>(bus));
    }
    s.specified_bus_rcvd = FALSE;
    MySnprintf(s.specified_bus, sizeof s.specified_bus, "%03u", static_cast<unsigned>(bus));
    p->specified_bus_no = static_cast<int16_t>(bus);
    send(p, text);
    s.bcs_tx_state = BCS_TX_WAIT_ZYZN;
    s.tx_time = now;
    s.bcs_tx_wait = ZR_RESPONSE_TIME;
    s.ZY_rcvd = s.ZN_rcvd = FALSE;
    s.bcs_tx_retry = 3;
}

// One state; leaves bcs_tx_wait non-zero when the task should sleep.
void state_step(const BCS_MODEL &m, BCS_SWR_CTRL *p, DWORD now) {
    BCS_TASK_STATE &s = p->task;
    DWORD elapsed = now - s.tx_time;
    switch (s.bcs_tx_state) {
    case BCS_TX_RESET:
        s.ZY_rcvd = s.ZN_rcvd = s.ZA_rcvd = s.ZX_rcvd = FALSE;
        send(p, "ZA\r");
        s.bcs_tx_state = BCS_TX_WAIT_ZA;
        s.tx_time = now;
        s.bcs_tx_wait = ZA_RESPONSE_TIME;
        return;
    case BCS_TX_WAIT_ZA:
        if (s.ZA_rcvd) {
            s.ZA_rcvd = s.ZX_rcvd = FALSE;
            if (m.send_zz) {
                send(p, "ZZ\r");
                s.bcs_tx_state = BCS_TX_WAIT_ZX;
                s.tx_time = now;
                s.bcs_tx_wait = ZX_RESPONSE_TIME;
            } else {
                s.bcs_tx_state = BCS_TX_SEND_ZW;
            }
        } else if (elapsed > ZA_RESPONSE_TIME) {
            send(p, "ZA\r");
            s.tx_time = now;
            s.bcs_tx_wait = ZA_RESPONSE_TIME;
        } else {
            s.bcs_tx_wait = ZA_RESPONSE_TIME - elapsed;
        }
        return;
    case BCS_TX_WAIT_ZX:
        if (elapsed > ZX_RESPONSE_TIME) {
            if (debug_on(p))
                dbg_printf("\nTimeout: WaitZa tx_time %ld elapsed %ld > %ld",
                           static_cast<long>(s.tx_time), static_cast<long>(elapsed),
                           static_cast<long>(ZX_RESPONSE_TIME));
            bcs_process_ZX(p);
            s.bcs_tx_state = BCS_TX_RESET;
        } else {
            s.bcs_tx_wait = ZX_RESPONSE_TIME - elapsed;
        }
        return;
    case BCS_TX_SEND_ZW:
        send_next_request(p, now);
        return;
    case BCS_TX_WAIT_ZYZN:
        if (s.ZY_rcvd) {
            s.bcs_tx_state = BCS_TX_WAIT_ZR;
            link_alive(p);
            if (verbose(p, 1)) {
                if (p->take_bus != BCS_LIST_END)
                    dbg_printf("\nbcs_task : SEND_ZR(%d) SpecBusRcv'd %d takebus %d repmask 0x%x "
                               "lvlmask 0x%x",
                               s.bcs_tx_state, s.specified_bus_rcvd, p->take_bus, p->report_mask,
                               level_mask_of(p, p->take_bus));
                else
                    dbg_printf("\nbcs_task : SEND_ZR(%d) SpecBusRcv'd %d takebus %d repmask 0x%x ",
                               s.bcs_tx_state, s.specified_bus_rcvd, p->take_bus, p->report_mask);
            }
        } else if (elapsed > ZR_RESPONSE_TIME || s.ZN_rcvd) {
            if (--s.bcs_tx_retry != 0) {
                resend(p);
                s.tx_time = now;
                s.bcs_tx_wait = ZR_RESPONSE_TIME;
                s.ZY_rcvd = s.ZN_rcvd = FALSE;
            } else {
                send_link_test(p, BCS_TX_WAIT_TEST_ZA, now);
            }
        } else {
            s.bcs_tx_wait = ZR_RESPONSE_TIME - elapsed;
        }
        return;
    case BCS_TX_WAIT_ZR: {
        BOOL complete = s.specified_bus_rcvd && (p->take_bus == BCS_LIST_END ||
                                                 p->report_mask == level_mask_of(p, p->take_bus));
        if (complete) {
            s.specified_bus_rcvd = FALSE;
            p->take_bus = BCS_LIST_END;
            if (verbose(p, 1))
                dbg_printf("(1)");
            if (lists_waiting(p)) {
                if (verbose(p, 1))
                    dbg_printf("(2)");
                s.bcs_tx_state = BCS_TX_SEND_ZW;
            } else {
                if (verbose(p, 1))
                    dbg_printf("(4)");
                s.tx_time = now;
                s.bcs_tx_wait = BCS_POLL_PAUSE;
                s.bcs_tx_state = BCS_TX_DELAY;
            }
        } else if (elapsed > ZR_RESPONSE_TIME) {
            if (verbose(p, 1))
                dbg_printf("(6)");
            send_link_test(p, BCS_TX_WAIT_TEST_ZA, now);
            int bus = p->specified_bus_no;
            if (bus >= 0) {
                if (p->bus[bus].offline < 3)
                    p->bus[bus].offline++;
                if (debug_on(p))
                    dbg_printf("\nbus %d found offline offlcnt=%d ", bus, p->bus[bus].offline);
            } else if (debug_on(p)) {
                dbg_printf("\nspec'd bus is null ");
            }
        } else {
            if (verbose(p, 1))
                dbg_printf("(7)");
            s.bcs_tx_wait = ZR_RESPONSE_TIME - elapsed;
        }
        return;
    }
    case BCS_TX_WAIT_TEST_ZA:
    case BCS_TX_WAIT_TEST_ZA2:
        if (s.ZA_rcvd) {
            s.ZA_rcvd = FALSE;
            if (s.bcs_tx_state == BCS_TX_WAIT_TEST_ZA) {
                s.bcs_tx_state = BCS_TX_SEND_ZW;
                link_alive(p);
            } else {
                s.bcs_tx_state = BCS_TX_DELAY;
            }
        } else if (elapsed > ZA_RESPONSE_TIME) {
            s.bcs_tx_state = BCS_TX_RESET;
        } else {
            s.bcs_tx_wait = ZA_RESPONSE_TIME - elapsed;
        }
        return;
    case BCS_TX_DELAY:
        if (lists_waiting(p) || elapsed > BCS_POLL_PAUSE)
            s.bcs_tx_state = BCS_TX_SEND_ZW;
        else
            s.bcs_tx_wait = BCS_POLL_PAUSE - elapsed;
        return;
    default:
        s.bcs_tx_state = BCS_TX_RESET;
        return;
    }
}

} // namespace

void bcs_tables_clear(BCS_SWR_CTRL *p) {
    for (BCS_BUS_CTRL &b : p->bus)
        b = {0,
             FALSE,
             FALSE,
             FALSE,
             FALSE,
             BCS_NOT_LISTED,
             BCS_NOT_LISTED,
             BCS_NOT_LISTED,
             BCS_NOT_LISTED,
             BCS_NULL_INP,
             0,
             0,
             0};
    p->new_bus_first = p->new_bus_last = BCS_LIST_END;
    p->def_bus_first = p->def_bus_last = BCS_LIST_END;
    p->swt_bus_first = p->swt_bus_last = BCS_LIST_END;
    p->rx = {};
    p->rx.bcs_rx_state = BCS_WAIT_CR;
    p->tx = {};
    p->task = {};
    p->task.bcs_tx_state = BCS_TX_RESET;
    p->take_bus = BCS_LIST_END;
    p->take_input = 0;
    p->take_level = BCS_NO_LEVEL;
    p->report_mask = 0;
    p->specified_bus_no = BCS_LIST_END;
    p->xon_note = p->xoff_note = FALSE;
}

namespace {

DWORD msg_task(const BCS_MODEL &m, USER_PTR arg) {
    BCS_SWR_CTRL *p = arg >= 0 && arg < MAX_BCS3000_PORT ? &m.ports[arg] : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "BCS task: port out of range");
        return 0;
    }
    LPORT lport = p->logical_port;
    // The outputs held for the task become its first buses, in the order they came; an output
    // offered from here on finds the tables published.
    EnterCriticalSection(&p->held_access);
    bcs_tables_clear(p);
    for (WORD i = 0; i < p->held_count; i++) {
        WORD bus = p->held_bus[i];
        bus_announce(p, bus, p->held_levels[bus]);
        p->held_levels[bus] = 0;
    }
    p->held_count = 0;
    store(&p->tables_ready, TRUE);
    LeaveCriticalSection(&p->held_access);
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    store(&p->task_running, TRUE);
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (running(p) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0) {
        }
    BCS_TASK_STATE &s = p->task;
    TASKHDL task = load(&p->msg_proc_task_id);
    // The task takes no port lock around its pass: the status replies go to router output
    // control, which holds the expression lock (level 5) while it evaluates, and that lock
    // may not be taken under a port lock (0x19). Set-up and removal meet the task through its
    // run flag and task number instead.
    for (;;) {
        if (!running(p))
            break;
        EnterCriticalSection(&p->cs_atomic);
        if (p->xon_note && debug_on(p))
            dbg_printf("\nRX: XON");
        if (p->xoff_note && debug_on(p))
            dbg_printf("\nRX: XOFF");
        p->xon_note = p->xoff_note = FALSE;
        LeaveCriticalSection(&p->cs_atomic);
        bcs_rx_messages(m, p);
        if (s.ZX_rcvd) {
            s.ZX_rcvd = FALSE;
            bcs_process_ZX(p);
            s.bcs_tx_state = BCS_TX_SEND_ZW;
        }
        DWORD now = GetTickCount();
        if (load(&p->tx.paused)) {
            s.xoff_timeout = now - load(&p->tx.xoff_time) > BCS_XOFF_TIMEOUT;
            if (!load(&p->tx.xoff_rcvd) || s.xoff_timeout) {
                store(&p->tx.paused, FALSE);
                store(&p->tx.xoff_rcvd, FALSE);
                start_transmit(p);
            }
        }
        if (load(&p->tx.bcount1) == 0 && !load(&p->tx.paused)) {
            s.bcs_tx_wait = 0;
            if (s.ZR_rcvd) {
                s.ZR_rcvd = FALSE;
                s.tx_time = now;
                link_alive(p);
            }
            for (int steps = 0; steps < STATE_STEPS && s.bcs_tx_wait == 0; steps++)
                state_step(m, p, now);
            if (s.bcs_tx_wait == 0)
                s.bcs_tx_wait = ZA_RESPONSE_TIME;
        }
        if (s.bcs_tx_wait != 0) {
            s.BCS_TX_WAIT_end = now + s.bcs_tx_wait;
        } else if (static_cast<int32_t>(s.BCS_TX_WAIT_end - now) > 0) {
            s.bcs_tx_wait = s.BCS_TX_WAIT_end - now;
        } else {
            s.bcs_tx_wait = 1000;
        }
        // A paused message resumes when the XOFF time-out ends, not a whole wait later.
        int32_t remaining = static_cast<int32_t>(s.bcs_tx_wait);
        if (load(&p->tx.paused)) {
            int32_t xoff_left =
                static_cast<int32_t>(BCS_XOFF_TIMEOUT - (now - load(&p->tx.xoff_time))) / 2 + 10;
            if (xoff_left < remaining)
                remaining = xoff_left > 10 ? xoff_left : 10;
        }
        s.bcs_tx_wait = 0;
        if (verbose(p, 0x80))
            dbg_printf("\nBCS wait %d ", remaining);
        while (running(p)) {
            DWORD slice = remaining < 250 ? static_cast<DWORD>(remaining > 0 ? remaining : 1) : 250;
            if (WaitForSingleObject(p->hSignal, slice) != WAIT_TIMEOUT)
                break;
            if (bcs3000a_output_ctrl_check(m, p) != 0) {
                if (swt_waiting(p))
                    s.bcs_tx_state = BCS_TX_SEND_ZW;
                break;
            }
            remaining -= static_cast<int32_t>(slice);
            if (remaining <= 0)
                break;
        }
        if (verbose(p, 0x80))
            dbg_printf("(done) ");
        if (exec_task_return(task))
            break;
        bcs3000a_output_ctrl_check(m, p);
    }
    // Transmit events stop before the tables go; removal waits for the task number.
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, 0);
    store(&p->tables_ready, FALSE);
    store(&p->task_running, FALSE);
    store(&p->msg_proc_task_id, NULL_TASK);
    exec_task_terminate(task);
    return 0;
}

DWORD bcs3000a_msg_task(USER_PTR arg) {
    return msg_task(bcs3000a_model, arg);
}
DWORD bcsmars_msg_task(USER_PTR arg) {
    return msg_task(bcsmars_model, arg);
}

// ---- Rows ----

BOOL bcs_init(const BCS_MODEL &m, BOOL *done) {
    BOOL first = !*done;
    for (WORD i = 0; i < MAX_BCS3000_PORT; i++) {
        BCS_SWR_CTRL &p = m.ports[i];
        if (first) {
            InitializeCriticalSection(&p.new_bus_access, 0);
            exec_set_cs_debug_name(&p.new_bus_access, __FILE__, __LINE__);
            InitializeCriticalSection(&p.def_bus_access, 0);
            exec_set_cs_debug_name(&p.def_bus_access, __FILE__, __LINE__);
            InitializeCriticalSection(&p.swt_bus_access, 0);
            exec_set_cs_debug_name(&p.swt_bus_access, __FILE__, __LINE__);
            InitializeCriticalSection(&p.cs_atomic, 0);
            exec_set_cs_debug_name(&p.cs_atomic, __FILE__, __LINE__);
            InitializeCriticalSection(&p.held_access, 0);
            exec_set_cs_debug_name(&p.held_access, __FILE__, __LINE__);
            p.hSignal = CreateEvent(nullptr, FALSE, FALSE, nullptr);
            if (!p.hSignal)
                report_error(ERR_FATAL, "");
        } else if (load(&p.msg_proc_task_id) != NULL_TASK) {
            continue; // a port with a task keeps its record
        }
        p.logical_port = i;
        store(&p.task_running, FALSE);
        store(&p.run, FALSE);
        store(&p.tables_ready, FALSE);
        p.device_index = 0;
        store(&p.msg_proc_task_id, NULL_TASK);
        p.new_bus_first = p.new_bus_last = p.def_bus_first = p.def_bus_last = BCS_LIST_END;
        p.swt_bus_first = p.swt_bus_last = BCS_LIST_END;
        p.comled_handle = NULL_COMLED_HANDLE;
        p.ctrl_oplist_handle = BCS_NULL_USER;
        p.held_count = 0;
        memset(p.held_levels, 0, sizeof p.held_levels);
    }
    *done = TRUE;
    return TRUE;
}

BOOL bcs_setup(const BCS_MODEL &m, LPORT logical_port, const char *format, DEVIDX device_index,
               SERIAL_INTPT_HDLR handler, TASK_FUNCTION body) {
    BCS_SWR_CTRL *p = record_of(m, logical_port);
    if (!p) {
        report_error(ERR_WARNING, "BCS router on a port beyond the serial ports");
        return FALSE;
    }
    char text[100];
    if (load(&p->msg_proc_task_id) != NULL_TASK) {
        MySnprintf(text, sizeof text, "%s: a router already runs on port %d", m.name, logical_port);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    // Output control walks need a user slot of the router's controlled-output list; slot 8 is
    // no slot, and a router without one is refused before anything is started.
    WORD user = router_ctrl_output_list_register(router);
    if (user >= BCS_NULL_USER) {
        MySnprintf(text, sizeof text, "%s: router has no free controlled-output user (port %d)",
                   m.name, logical_port);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    if (!format || !format[0])
        format = "9600/8/n/1";
    if (!AsyncInstallWaiting(logical_port, PS_STD, format, handler, nullptr)) {
        router_ctrl_output_list_unregister(user, router);
        return FALSE;
    }
    p->device_index = router;
    p->ctrl_oplist_handle = user;
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle = comled_register4(m.model, logical_port, BCS_LINK_MS, 0, 0, router);
    EnterCriticalSection(&p->held_access);
    for (WORD i = 0; i < p->held_count; i++)
        p->held_levels[p->held_bus[i]] = 0;
    p->held_count = 0;
    LeaveCriticalSection(&p->held_access);
    TASKHDL task = exec_task_assign();
    if (task != NULL_TASK) {
        store(&p->msg_proc_task_id, task);
        store(&p->run, TRUE);
        DWORD stack = 16384 + static_cast<DWORD>(expression_complexity) * expression_handler_stack;
        if (exec_task_create_ex(task, body, stack, 0, 0, 0, logical_port, logical_port) != RET_OK) {
            exec_task_unassign(task);
            store(&p->msg_proc_task_id, NULL_TASK);
            store(&p->run, FALSE);
        }
    }
    return TRUE;
}

BOOL bcs_remove(const BCS_MODEL &m, LPORT logical_port, DEVIDX device_index) {
    BCS_SWR_CTRL *p = record_of(m, logical_port);
    if (!p || p->device_index != static_cast<MEMIDX>(device_index) ||
        p->ctrl_oplist_handle == BCS_NULL_USER)
        return TRUE; // a router refused on this port owns nothing
    // The task ends first: it marks the link alive with the LED's handle until it does.
    if (load(&p->msg_proc_task_id) != NULL_TASK) {
        store(&p->run, FALSE);
        SetEvent(p->hSignal);
        while (load(&p->msg_proc_task_id) != NULL_TASK)
            Sleep(5);
    }
    if (p->comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(p->comled_handle);
        p->comled_handle = NULL_COMLED_HANDLE;
    } else {
        report_error(ERR_SOFTWARE, "");
    }
    store(&p->task_running, FALSE);
    router_ctrl_output_list_unregister(p->ctrl_oplist_handle, p->device_index);
    p->ctrl_oplist_handle = BCS_NULL_USER;
    // Uninstall waits for a byte handler call under way: after it nothing reads the tables.
    AsyncUninstall(logical_port);
    p->device_index = 0;
    return TRUE;
}

BOOL bcs_init_fnc(const BCS_MODEL &m, PPORT physical_port, MEMIDX router, MEMIDX output,
                  WORD event) {
    if (event != OUTEVT_CREATE)
        return FALSE;
    char name[NAME_SIZE] = "";
    if (!get_router_output_name(router, name, sizeof name, NT_SECONDARY, output) || !name[0])
        return FALSE;
    LPORT lport = _get_logical_port(m.model, physical_port, FALSE);
    BCS_SWR_CTRL *p = record_of(m, lport);
    if (!p) {
        report_error(ERR_WARNING, "BCS output event for a port that is not set up");
        return FALSE;
    }
    if (verbose(p, 1))
        dbg_printf("\nbcs3000 bus created %s", name);
    if (!running(p) || p->device_index != router) {
        dbg_printf("\nJupiter I/O init discarded (task not ready) ");
        return FALSE;
    }
    // A name that is no bus may become one: an output a display's look-up made before its
    // record came has the record's primary name until the record gives it its bus number.
    // Refused, the router model offers it again under that number; taken, it would be lost.
    int bus = bus_number(name);
    if (bus < 0)
        return FALSE;
    BYTE levels = BCS_WHOLE_BUS;
    if (name[3] == '[' && name[4] >= '1' && name[4] <= '7' && name[5] == ']' && !name[6])
        levels = static_cast<BYTE>(1u << (name[4] - '1'));
    // The device framework offers the router's outputs as soon as set-up returns, before the
    // new task has run: they are held for it, never dropped.
    EnterCriticalSection(&p->held_access);
    BOOL held = !ready(p);
    if (held) {
        // Each bus is listed once (three digits: below BCS_BUS_NAMES), its levels gathered.
        if (!p->held_levels[bus])
            p->held_bus[p->held_count++] = static_cast<WORD>(bus);
        p->held_levels[bus] = static_cast<BYTE>(p->held_levels[bus] | levels);
    }
    LeaveCriticalSection(&p->held_access);
    if (!held)
        bus_announce(p, static_cast<WORD>(bus), levels);
    return TRUE;
}

void bcs_interrupt(const BCS_MODEL &m, WORD logical_port, WORD type) {
    BCS_SWR_CTRL *p = record_of(m, logical_port);
    if (!p) {
        report_error(ERR_WARNING, "BCS byte handler on a port beyond the serial ports");
        return;
    }
    if (type == ASYNC_INT_TX) {
        if (ready(p))
            bcs3000ServiceTransmitter(p);
        else
            AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
    } else if (type == ASYNC_INT_RX) {
        BYTE b = 0;
        int error = AsyncReceiveChar(logical_port, &b);
        if (b != ' ' || error)
            bcs3000ServiceReceiver(p, b, static_cast<WORD>(error & 0xFFFF));
    }
}

void dump_def_bus_list(const BCS_MODEL &m) {
    BCS_SWR_CTRL *p = record_of(m, debug_channel_now());
    if (!p) {
        dbg_printf("\nbcs def'd buses: no debug channel selected ");
        return;
    }
    dbg_printf("\nbcs def'd buses for port %d \n", p->logical_port);
    if (!load(&p->task_running))
        return;
    EnterCriticalSection(&p->def_bus_access);
    int n = 0;
    for (int16_t b = p->def_bus_first; b != BCS_LIST_END && n < MAX_BCS3000_BUS;
         b = p->bus[b].next, n++)
        dbg_printf("%d ", b);
    LeaveCriticalSection(&p->def_bus_access);
}

void row_change(const BCS_MODEL &m, LPORT lport) {
    BCS_SWR_CTRL *p = record_of(m, lport);
    if (p && p->hSignal)
        SetEvent(p->hSignal);
}

} // namespace

// ---- Receive side and the message dispatch ----

void bcs3000ServiceReceiver(BCS_SWR_CTRL *p, BYTE b, WORD error) {
    if (!ready(p))
        return;
    BCS_RX_CTRL &rx = p->rx;
    if (error) {
        store(&rx.bcs_rx_state, static_cast<int>(BCS_WAIT_CR));
        return;
    }
    if (b == XOFF) {
        store(&p->tx.xoff_rcvd, TRUE);
        EnterCriticalSection(&p->cs_atomic);
        p->xoff_note = TRUE;
        LeaveCriticalSection(&p->cs_atomic);
        return;
    }
    if (b == XON) {
        store(&p->tx.xoff_rcvd, FALSE);
        EnterCriticalSection(&p->cs_atomic);
        p->xon_note = TRUE;
        LeaveCriticalSection(&p->cs_atomic);
        SetEvent(p->hSignal);
        return;
    }
    WORD put = load(&rx.put);
    if (load(&rx.bcs_rx_state) == BCS_WAIT_CR) {
        // What follows is stored from the end of the last whole message: the abandoned one's
        // bytes must not become the head of the next.
        if (b == CR) {
            store(&rx.bcs_rx_state, static_cast<int>(BCS_WAIT_Z));
            rx.cmi = put;
        }
        return;
    }
    if (load(&rx.bcs_rx_state) == BCS_WAIT_Z && b == 'Z') {
        rx.cmi = put;
        store(&rx.bcs_rx_state, static_cast<int>(BCS_RCV_MSG));
    }
    rx.buf[rx.cmi] = b;
    rx.cmi = static_cast<WORD>((rx.cmi + 1) % BCS_RX_BUF_LEN);
    if (rx.cmi == load(&rx.get)) {
        // Full: the message is abandoned whole; complete ones already in the ring stay.
        store(&rx.bcs_rx_state, static_cast<int>(BCS_WAIT_CR));
        rx.cmi = put;
        return;
    }
    if (b == CR) {
        store(&rx.put, rx.cmi);
        SetEvent(p->hSignal);
        store(&rx.bcs_rx_state, static_cast<int>(BCS_WAIT_Z));
    }
}

BOOL bcs_process_ZR(const BCS_MODEL &m, BCS_SWR_CTRL *p, const char *msg, WORD length) {
    // A reply cut before its fixed fields, or without its CR, is no status: applying it would
    // give a bus or source left over from another message.
    const char *cr = static_cast<const char *>(memchr(msg, CR, length));
    if (!cr || cr - msg < 6)
        return FALSE;
    int bus = bus_number(msg);
    if (bus < 0)
        return FALSE;
    size_t digits = static_cast<size_t>(cr - msg) - 6;
    if (digits > 8)
        return FALSE;
    BOOL present[10] = {};
    for (size_t i = 0; i < digits; i++) {
        char c = msg[6 + i];
        if (!isdigit(static_cast<unsigned char>(c)))
            return FALSE;
        present[c - '0'] = TRUE;
    }
    char source[4] = {msg[3], msg[4], msg[5], 0};
    // The router callback changes the bus's outputs and masks from other threads.
    EnterCriticalSection(&p->new_bus_access);
    for (unsigned level = 1; level <= 7; level++) {
        if (!present[level])
            continue;
        p->bus[bus].level_mask = static_cast<BYTE>(p->bus[bus].level_mask | (1u << (level - 1)));
        if (p->take_bus == bus)
            p->report_mask = static_cast<BYTE>(p->report_mask | (1u << (level - 1)));
    }
    BCS_BUS_CTRL b = p->bus[bus];
    LeaveCriticalSection(&p->new_bus_access);
    if (verbose(p, 4))
        dbg_printf("\n%s-%d lvl=%d %d ", "process_ZR", __LINE__, b.any_level,
                   static_cast<int>(digits));
    char oname[8], iname[8];
    if (b.specified_level)
        for (unsigned level = 1; level <= 7; level++) {
            if (!present[level] || !(b.level_def & (1u << (level - 1))))
                continue;
            MySnprintf(oname, sizeof oname, "%03u[%u]", static_cast<unsigned>(bus), level);
            MySnprintf(iname, sizeof iname, "%s[%u]", source, level);
            bcs3000a_status_update(m, p, oname, iname);
        }
    if (b.any_level && digits == 1) {
        MySnprintf(oname, sizeof oname, "%03u", static_cast<unsigned>(bus));
        MySnprintf(iname, sizeof iname, "%s", source);
        bcs3000a_status_update(m, p, oname, iname);
    }
    if (b.offline != 0) {
        if (debug_on(p))
            dbg_printf("\nbus %03d,%d back online ", bus, b.offline);
        p->bus[bus].offline = 0;
    }
    return TRUE;
}

void bcs_process_ZX(BCS_SWR_CTRL *p) {
    EnterCriticalSection(&p->new_bus_access);
    EnterCriticalSection(&p->def_bus_access);
    while (p->def_bus_first != BCS_LIST_END) {
        WORD bus = static_cast<WORD>(p->def_bus_first);
        remove_from_def_bus_list(p, bus);
        add_to_new_bus_list(p, bus);
    }
    LeaveCriticalSection(&p->def_bus_access);
    LeaveCriticalSection(&p->new_bus_access);
}

void bcs_rx_messages(const BCS_MODEL &m, BCS_SWR_CTRL *p) {
    BCS_RX_CTRL &rx = p->rx;
    BCS_TASK_STATE &s = p->task;
    // Only what had arrived when the pass began: a router that never stops sending must not
    // hold the task here, or its removal would wait for good.
    const WORD put = load(&rx.put);
    while (load(&rx.get) != put) {
        char msg[BCS_MSG_BUF_LEN];
        WORD n = 0;
        BOOL whole = FALSE;
        WORD get = load(&rx.get);
        while (get != put) {
            BYTE b = rx.buf[get];
            get = static_cast<WORD>((get + 1) % BCS_RX_BUF_LEN);
            if (n < BCS_MSG_BUF_LEN)
                msg[n] = static_cast<char>(b);
            n++;
            if (b == CR) {
                whole = TRUE;
                break;
            }
        }
        EnterCriticalSection(&p->cs_atomic);
        store(&rx.get, get);
        LeaveCriticalSection(&p->cs_atomic);
        dbg_print_message(p, "RX: ", reinterpret_cast<const BYTE *>(msg),
                          n < BCS_MSG_BUF_LEN ? n : BCS_MSG_BUF_LEN);
        // A message longer than the buffer is dropped up to its CR: its tail read on its own
        // could pass for another reply.
        if (!whole || n > BCS_MSG_BUF_LEN) {
            report_error(ERR_WARNING, "BCS reply too long (dropped)");
            continue;
        }
        if (n < 3 || msg[0] != 'Z')
            continue;
        switch (msg[1]) {
        case 'R':
            if (bcs_process_ZR(m, p, msg + 2, static_cast<WORD>(n - 2))) {
                s.ZR_rcvd = TRUE;
                if (s.specified_bus[0] && memcmp(msg + 2, s.specified_bus, 3) == 0) {
                    s.specified_bus_rcvd = TRUE;
                    s.specified_bus[0] = 0;
                    p->specified_bus_no = BCS_LIST_END;
                }
            } else if (debug_on(p)) {
                dbg_printf("\nZR rejected ");
            }
            break;
        case 'Y':
            s.ZY_rcvd = TRUE;
            link_alive(p);
            break;
        case 'N':
            s.ZN_rcvd = TRUE;
            link_alive(p);
            break;
        case 'A':
            s.ZA_rcvd = TRUE;
            link_alive(p);
            break;
        case 'X':
            s.ZX_rcvd = TRUE;
            link_alive(p);
            break;
        default:
            break;
        }
    }
}

// ---- The rows' public slots ----

BOOL bcs3000a_init() {
    return bcs_init(bcs3000a_model, &made[0]);
}
BOOL bcsmars_init() {
    return bcs_init(bcsmars_model, &made[1]);
}
BOOL bcs3000a_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                    DEVIDX device_index, BOOL) {
    return bcs_setup(bcs3000a_model, lport, format, device_index, bcs3000a_interrupt,
                     bcs3000a_msg_task);
}
BOOL bcsmars_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                   DEVIDX device_index, BOOL) {
    return bcs_setup(bcsmars_model, lport, format, device_index, bcsmars_interrupt,
                     bcsmars_msg_task);
}
BOOL bcs3000a_remove(LPORT lport, DEVIDX device_index, BOOL) {
    return bcs_remove(bcs3000a_model, lport, device_index);
}
BOOL bcsmars_remove(LPORT lport, DEVIDX device_index, BOOL) {
    return bcs_remove(bcsmars_model, lport, device_index);
}
BOOL bcs3000a_init_fnc(PPORT pport, MEMIDX router, MEMIDX io_index, WORD io_event) {
    return bcs_init_fnc(bcs3000a_model, pport, router, io_index, io_event);
}
BOOL bcsmars_init_fnc(PPORT pport, MEMIDX router, MEMIDX io_index, WORD io_event) {
    return bcs_init_fnc(bcsmars_model, pport, router, io_index, io_event);
}
void bcs3000a_change(LPORT lport, UNIT_TYPE, MEMIDX) {
    row_change(bcs3000a_model, lport);
}
void bcsmars_change(LPORT lport, UNIT_TYPE, MEMIDX) {
    row_change(bcsmars_model, lport);
}
void bcs3000a_take_event(WORD, WORD lport, MEMIDX, MEMIDX output, WORD count, const MEMIDX *inputs,
                         const char *, int) {
    take_event(bcs3000a_model, lport, output, count, inputs);
}
void bcsmars_take_event(WORD, WORD lport, MEMIDX, MEMIDX output, WORD count, const MEMIDX *inputs,
                        const char *, int) {
    take_event(bcsmars_model, lport, output, count, inputs);
}
void bcs3000a_interrupt(WORD logical_port, WORD type, void *) {
    bcs_interrupt(bcs3000a_model, logical_port, type);
}
void bcsmars_interrupt(WORD logical_port, WORD type, void *) {
    bcs_interrupt(bcsmars_model, logical_port, type);
}
void bcs3000a_dump_def_bus_list() {
    dump_def_bus_list(bcs3000a_model);
}
void bcsmars_dump_def_bus_list() {
    dump_def_bus_list(bcsmars_model);
}

BOOL bcs_register() {
    COMM_HANDLERS h =
        reader_handlers(bcs3000a_init, bcs3000a_setup, bcs3000a_remove, bcs3000a_init_fnc);
    h.change = bcs3000a_change;
    BOOL ok = comm_model_driver_register(RM_BCS3000A, h);
    h.init = bcsmars_init;
    h.setup = bcsmars_setup;
    h.remove = bcsmars_remove;
    h.init_fnc = bcsmars_init_fnc;
    h.change = bcsmars_change;
    return comm_model_driver_register(RM_MARS, h) && ok;
}
