// The Utah Scientific serial reader: set-up and removal of a port, bus registration from the
// router's outputs, the receive ring and status lines, the byte-at-a-time transmitter with the
// router's XON/XOFF, the take queue, the options text and the message task's command cycle.
#include "readers/utah/utaha.h"
#include "readers/readtake.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "readers/serline.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"

UTAH_SWR_CTRL utaha_swr_ctrl[MAX_UTAH_RCP1_PORT];

namespace {

constexpr BYTE SOH = 0x01, STX = 0x02, CR = 0x0D, XON = 0x11, XOFF = 0x13, FS = 0x1C;
constexpr DWORD RFSH_EN_RESPONSE_TIME = 1000;
constexpr DWORD STARTUP_TX_DELAY = 150;
constexpr DWORD STATUS_RESPONSE_NORMAL = 500;
constexpr DWORD XOFF_TIMEOUT = 1000;
constexpr int32_t COMLED_TIMEOUT = 6000;
constexpr int ANSWER_BUDGET = 20;
constexpr WORD NULL_USER = 8;
constexpr BYTE LEVEL_CHAR1[9] = {0, 0x41, 0x42, 0x44, 0x48, 0x40, 0x40, 0x40, 0x40};
constexpr BYTE LEVEL_CHAR2[9] = {0, 0x40, 0x40, 0x40, 0x40, 0x41, 0x42, 0x44, 0x48};

BOOL made = FALSE;

template <typename T> T load(const T *v) {
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}
template <typename T> void store(T *v, T x) {
    __atomic_store_n(v, x, __ATOMIC_RELEASE);
}

BOOL debug_on(const UTAH_SWR_CTRL *p) {
    return debug_channel_now() == p->logical_port;
}

BOOL running(const UTAH_SWR_CTRL *p) {
    return load(&p->run);
}

DWORD status_response_time(const UTAH_SWR_CTRL *p) {
    return load(&p->_tx_startup) > 0 ? STARTUP_TX_DELAY : STATUS_RESPONSE_NORMAL;
}

// ---- Bus lists, each under its own lock ----

void list_append(UTAH_SWR_CTRL *p, int16_t *first, int16_t *last, WORD bus, BOOL new_list) {
    UTAH_BUS_CTRL &b = p->bus[bus];
    b.next = UTAH_LIST_END;
    b.prev = *last;
    if (*last == UTAH_LIST_END)
        *first = static_cast<int16_t>(bus);
    else
        p->bus[*last].next = static_cast<int16_t>(bus);
    *last = static_cast<int16_t>(bus);
    (new_list ? b.in_new_list : b.in_def_list) = TRUE;
}

void list_remove(UTAH_SWR_CTRL *p, int16_t *first, int16_t *last, WORD bus, BOOL new_list) {
    UTAH_BUS_CTRL &b = p->bus[bus];
    if (b.prev == UTAH_LIST_END)
        *first = b.next;
    else
        p->bus[b.prev].next = b.next;
    if (b.next == UTAH_LIST_END)
        *last = b.prev;
    else
        p->bus[b.next].prev = b.prev;
    b.prev = b.next = UTAH_NOT_LISTED;
    (new_list ? b.in_new_list : b.in_def_list) = FALSE;
}

// ---- Take queue, under cs_take_queue ----

void utah_take_queue(UTAH_SWR_CTRL *p, WORD bus, WORD input, WORD level) {
    EnterCriticalSection(&p->cs_take_queue);
    UTAH_TAKE_CTRL &t = p->take[bus];
    BOOL waiting = t.prev != UTAH_NO_BUS || t.next != UTAH_NO_BUS || p->take_queue_start == bus;
    if (waiting) {
        // A later take for the bus replaces the waiting one and goes to the tail.
        if (t.prev == UTAH_NO_BUS)
            p->take_queue_start = t.next;
        else
            p->take[t.prev].next = t.next;
        if (t.next == UTAH_NO_BUS)
            p->take_queue_end = t.prev;
        else
            p->take[t.next].prev = t.prev;
        if (debug_on(p))
            dbg_printf("(reque) ");
    }
    t.input = input;
    t.level = level;
    t.next = UTAH_NO_BUS;
    t.prev = p->take_queue_end;
    if (p->take_queue_end == UTAH_NO_BUS)
        p->take_queue_start = bus;
    else
        p->take[p->take_queue_end].next = bus;
    p->take_queue_end = bus;
    LeaveCriticalSection(&p->cs_take_queue);
    if (debug_on(p))
        dbg_printf("\nutah take queue lport=%d bus=%d ", p->logical_port, bus);
}

WORD utah_take_unqueue(UTAH_SWR_CTRL *p) {
    EnterCriticalSection(&p->cs_take_queue);
    WORD bus = p->take_queue_start;
    if (bus != UTAH_NO_BUS) {
        UTAH_TAKE_CTRL &t = p->take[bus];
        p->take_queue_start = t.next;
        if (t.next == UTAH_NO_BUS)
            p->take_queue_end = UTAH_NO_BUS;
        else
            p->take[t.next].prev = UTAH_NO_BUS;
        t.prev = t.next = UTAH_NO_BUS;
    }
    LeaveCriticalSection(&p->cs_take_queue);
    return bus;
}

BOOL take_queue_empty(UTAH_SWR_CTRL *p) {
    EnterCriticalSection(&p->cs_take_queue);
    BOOL empty = p->take_queue_start == UTAH_NO_BUS;
    LeaveCriticalSection(&p->cs_take_queue);
    return empty;
}

// ---- Transmit ----

void start_transmit(UTAH_SWR_CTRL *p) {
    WORD get = load(&p->tx_get);
    if (load(&p->tx_bcount) == 0)
        return;
    BYTE b = p->tx_buf[get];
    store(&p->tx_get, static_cast<WORD>(get + 1));
    store(&p->tx_bcount, static_cast<WORD>(load(&p->tx_bcount) - 1));
    AsyncSendChar(p->logical_port, b);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
}

void send_command(UTAH_SWR_CTRL *p, const BYTE *bytes, WORD length) {
    if (length > UTAH_TX_BUF_LEN)
        return;
    memcpy(p->tx_buf, bytes, length);
    if (debug_on(p)) {
        dbg_printf("\nTX: ");
        for (WORD i = 0; i < length; i++)
            dbg_printf(bytes[i] >= 0x20 && bytes[i] < 0x7F ? "%c" : "<%02x>", bytes[i]);
    }
    store(&p->tx_get, static_cast<WORD>(0));
    store(&p->tx_bcount, length);
    start_transmit(p);
}

void utah_rcp1ServiceTransmitter(UTAH_SWR_CTRL *p) {
    WORD left = load(&p->tx_bcount);
    if (left == 0) {
        // An XOFF after the last byte holds nothing yet: it stays set for the next command, whose
        // hold (and its second) starts once a byte of it is due.
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
        return;
    }
    if (load(&p->xoff_rcvd)) {
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
        store(&p->xoff_time, read_timer_tick());
        store(&p->paused, TRUE);
        return;
    }
    WORD get = load(&p->tx_get);
    BYTE b = p->tx_buf[get];
    store(&p->tx_get, static_cast<WORD>(get + 1));
    store(&p->tx_bcount, static_cast<WORD>(left - 1));
    AsyncSendChar(p->logical_port, b);
}

// ---- Status ----

void status_update(UTAH_SWR_CTRL *p, const char *output_name, const char *input_name) {
    MEMIDX router = p->device_index;
    if (debug_on(p) && (debug_output_verbosity & 1))
        dbg_printf("\nutah status; %d:%s=%s ", p->logical_port, output_name, input_name);
    if (create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX) ==
        NULL_MEMIDX)
        return;
    ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    if (debug_on(p) && (debug_output_verbosity & 1))
        dbg_printf("(found) ");
    router_control_output_update(p->logical_port, router, output, 1, input_name, 0, 1000,
                                 utah_take_event);
}

const char *prefix_of(const UTAH_SWR_CTRL *p, const UTAH_BUS_CTRL &b) {
    if (b.system_2 || p->model == RM_USSC12)
        return "#";
    if (b.system_x || p->model == RM_USAVS1)
        return "$";
    return "";
}

// ---- The command cycle ----

// The next command's bus: a queued take first, then a new bus, then the default list's round
// robin. *take tells whether it is a take.
WORD choose_bus(UTAH_SWR_CTRL *p, BOOL *take) {
    *take = FALSE;
    EnterCriticalSection(&p->new_bus_access);
    EnterCriticalSection(&p->def_bus_access);
    WORD bus = utah_take_unqueue(p);
    if (bus != UTAH_NO_BUS) {
        *take = TRUE;
        if (debug_on(p) && (debug_output_verbosity & 1))
            dbg_printf("\nutah take found bus=%d ", bus);
    } else if (p->new_bus_first != UTAH_LIST_END) {
        bus = static_cast<WORD>(p->new_bus_first);
        list_remove(p, &p->new_bus_first, &p->new_bus_last, bus, TRUE);
        list_append(p, &p->def_bus_first, &p->def_bus_last, bus, FALSE);
    } else if (p->def_bus_first != UTAH_LIST_END) {
        bus = p->next_bus < MAX_UTAH_RCP1_BUS && p->bus[p->next_bus].in_def_list
                  ? p->next_bus
                  : static_cast<WORD>(p->def_bus_first);
        int16_t next = p->bus[bus].next;
        p->next_bus = static_cast<WORD>(next == UTAH_LIST_END ? p->def_bus_first : next);
    }
    LeaveCriticalSection(&p->def_bus_access);
    LeaveCriticalSection(&p->new_bus_access);
    return bus;
}

BOOL new_bus_waiting(UTAH_SWR_CTRL *p) {
    EnterCriticalSection(&p->new_bus_access);
    BOOL waiting = p->new_bus_first != UTAH_LIST_END;
    LeaveCriticalSection(&p->new_bus_access);
    return waiting;
}

void send_request(UTAH_SWR_CTRL *p, WORD bus, BOOL take) {
    char text[UTAH_TX_BUF_LEN + 1];
    size_t n;
    const UTAH_BUS_CTRL &b = p->bus[bus];
    if (take) {
        const UTAH_TAKE_CTRL &t = p->take[bus];
        if (debug_on(p) && (debug_output_verbosity & 1))
            dbg_printf("\nutah take executing bus=%d inp=%d lvl=%d ", bus, t.input, t.level);
        n = MySnprintf(text, sizeof text, "%c%c%c%03u%03u\r", SOH, LEVEL_CHAR1[t.level],
                       LEVEL_CHAR2[t.level], t.input, bus);
    } else if (b.system_2 || p->model == RM_USSC12) {
        n = MySnprintf(text, sizeof text,
                       "\x1b\x41\x1b\x42\x01\x40\x40"
                       "000%03u\r",
                       bus);
    } else if (b.system_x || p->model == RM_USAVS1) {
        n = MySnprintf(text, sizeof text,
                       "\x1b\x41\x01\x40\x40"
                       "000%03u\r",
                       bus);
    } else {
        n = MySnprintf(text, sizeof text, "\x1b\x41\x1b\x42\x1b\x4c%03u\r", bus);
    }
    send_command(p, reinterpret_cast<const BYTE *>(text), static_cast<WORD>(n));
}

struct task_state {
    DWORD tx_time;
    int budget;
    BOOL status_rcvd, answered;
    char specified_bus[8];
};

// Runs the state machine until it sets a wait; the wait (0: keep the previous end).
DWORD state_machine(UTAH_SWR_CTRL *p, task_state *s) {
    DWORD now = read_timer_tick();
    for (int steps = 0; steps < 8; steps++) {
        switch (p->tx_state) {
        case TX_RESET: {
            static const BYTE refresh[] = {0x1B, 0x41, 0x1B, 0x42};
            send_command(p, refresh, sizeof refresh);
            s->budget = ANSWER_BUDGET;
            s->tx_time = now;
            p->tx_state = UTAH_TX_WAIT_RFSH_EN;
            return RFSH_EN_RESPONSE_TIME;
        }
        case UTAH_TX_WAIT_RFSH_EN:
            if (now - s->tx_time > RFSH_EN_RESPONSE_TIME) {
                p->tx_state = TX_SEND_RFSH_REQ;
                continue;
            }
            return RFSH_EN_RESPONSE_TIME - (now - s->tx_time);
        case TX_SEND_RFSH_REQ: {
            BOOL take = FALSE;
            WORD bus = choose_bus(p, &take);
            if (bus == UTAH_NO_BUS) {
                if (debug_on(p))
                    dbg_printf("\nSendStatusReq: no buses defined");
                p->tx_state = TX_RESET;
                continue;
            }
            send_request(p, bus, take);
            MySnprintf(s->specified_bus, sizeof s->specified_bus, "%03u", bus);
            s->answered = FALSE;
            s->budget = ANSWER_BUDGET;
            s->tx_time = now;
            p->tx_state = UTAH_TX_WAIT_STATUS;
            return status_response_time(p);
        }
        case UTAH_TX_WAIT_STATUS:
            if (s->answered) {
                s->answered = FALSE;
                if (new_bus_waiting(p)) {
                    p->tx_state = TX_SEND_RFSH_REQ;
                    continue;
                }
                s->tx_time = now;
                p->tx_state = TX_DELAY;
                return load(&p->_utah_tx_next_delay) ? load(&p->_utah_tx_next_delay) : 1;
            }
            if (now - s->tx_time > status_response_time(p)) {
                p->tx_state = TX_SEND_RFSH_REQ;
                continue;
            }
            return status_response_time(p) - (now - s->tx_time);
        case TX_DELAY: {
            DWORD delay = load(&p->_utah_tx_next_delay);
            if (new_bus_waiting(p) || now - s->tx_time > delay) {
                p->tx_state = TX_SEND_RFSH_REQ;
                continue;
            }
            return delay - (now - s->tx_time);
        }
        default:
            p->tx_state = TX_RESET;
            continue;
        }
    }
    return 1;
}

void utah_tx_delay_check(UTAH_SWR_CTRL *p) {
    BOOL changed = FALSE;
    const char *text = comm_paramset_request2(p->logical_port, &changed);
    if (changed && text)
        utah_paramset_fnc(p->logical_port, text);
    int32_t ms = exec_elapsed_time(&p->_tx_gtick);
    int32_t startup = load(&p->_tx_startup);
    if (load(&p->_utah_tx_next_delay) != 0 && startup > 0)
        store(&p->_tx_startup, startup > ms ? startup - ms : 0);
    store(&p->_utah_tx_next_delay,
          load(&p->_tx_startup) > 0 ? STARTUP_TX_DELAY : load(&p->_tx_interval));
}

// Polls the controlled outputs; TRUE when output control asked for a take.
BOOL utah_take_check(UTAH_SWR_CTRL *p) {
    BOOL activity = FALSE;
    MEMIDX router = p->device_index;
    for (ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
         output.index != NULL_MEMIDX;
         output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, FALSE))
        if (router_control_output_update(p->logical_port, router, output, 0, nullptr, 0, 1000,
                                         utah_take_event))
            activity = TRUE;
    return activity;
}

void record_clear(UTAH_SWR_CTRL *p, WORD index) {
    p->logical_port = index;
    store(&p->task_running, FALSE);
    store(&p->run, FALSE);
    p->device_index = NULL_MEMIDX;
    store(&p->msg_proc_task_id, NULL_TASK);
    p->take_queue_start = p->take_queue_end = UTAH_NO_BUS;
    p->new_bus_first = p->new_bus_last = p->def_bus_first = p->def_bus_last = UTAH_LIST_END;
    p->comled_handle = NULL_COMLED_HANDLE;
    p->ctrl_oplist_handle = NULL_USER;
    store(&p->_utah_tx_next_delay, static_cast<DWORD>(0));
    store(&p->_tx_interval, static_cast<DWORD>(1000));
    p->_tx_gtick = 0;
    store(&p->_tx_startup, -1);
    p->model = 0;
}

// The task's tables start empty: every bus in no list, no take waiting.
void tables_clear(UTAH_SWR_CTRL *p) {
    for (WORD b = 0; b < MAX_UTAH_RCP1_BUS; b++) {
        p->bus[b] = {0, FALSE, FALSE, FALSE, FALSE, FALSE, FALSE, UTAH_NOT_LISTED, UTAH_NOT_LISTED};
        p->take[b] = {UTAH_NO_BUS, UTAH_NO_BUS, 0, 0};
    }
    p->new_bus_first = p->new_bus_last = p->def_bus_first = p->def_bus_last = UTAH_LIST_END;
    p->take_queue_start = p->take_queue_end = UTAH_NO_BUS;
    p->next_bus = 0;
    // The byte handler's side of the ring is its own: it starts afresh at its next byte.
    store(&p->rx_get, load(&p->rx_put));
    store(&p->rx_restart, TRUE);
    store(&p->tx_bcount, static_cast<WORD>(0));
    store(&p->tx_get, static_cast<WORD>(0));
    store(&p->xoff_rcvd, FALSE);
    store(&p->paused, FALSE);
}

// ---- Rows ----

BOOL avs2_init() {
    return _utaha_init(RM_USRCP1);
}
BOOL sc12_init() {
    return _utaha_init(RM_USSC12);
}
BOOL avs1_init() {
    return _utaha_init(RM_USAVS1);
}
template <WORD MODEL>
BOOL row_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX router,
               BOOL) {
    return _utaha_setup(lport, format, router, MODEL);
}
template <WORD MODEL> BOOL row_remove(LPORT lport, DEVIDX, BOOL) {
    return _utaha_remove(lport, MODEL);
}
template <WORD MODEL> BOOL row_init_fnc(PPORT pport, MEMIDX router, MEMIDX output, WORD event) {
    return _utaha_init_fnc(pport, router, output, event, MODEL);
}
void row_change(LPORT lport, UNIT_TYPE, MEMIDX) {
    if (lport < MAX_UTAH_RCP1_PORT && utaha_swr_ctrl[lport].hSignal)
        SetEvent(utaha_swr_ctrl[lport].hSignal);
}
void row_prelock(BOOL) {}

template <WORD MODEL> BOOL row_register(WORD row, COMM_INIT_HDLR init) {
    COMM_HANDLERS h = {};
    h.init = init;
    h.setup = row_setup<MODEL>;
    h.remove = row_remove<MODEL>;
    h.register_port = router_register;
    h.lock = row == RM_UTAHA ? null_prelock : row_prelock;
    h.init_fnc = row_init_fnc<MODEL>;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    h.change = row_change;
    h.update = null_update_fnc;
    return comm_model_driver_register(row, h);
}

} // namespace

BOOL _utaha_init(WORD) {
    // Each of the four rows runs this at start-up; a record with a task is left alone.
    BOOL first = !made;
    if (first) {
        for (UTAH_SWR_CTRL &p : utaha_swr_ctrl) {
            InitializeCriticalSection(&p.new_bus_access, 0);
            InitializeCriticalSection(&p.def_bus_access, 0);
            InitializeCriticalSection(&p.cs_take_queue, 0);
            p.hSignal = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        }
        made = TRUE;
    }
    for (WORD i = 0; i < MAX_UTAH_RCP1_PORT; i++)
        if (first || load(&utaha_swr_ctrl[i].msg_proc_task_id) == NULL_TASK)
            record_clear(&utaha_swr_ctrl[i], i);
    return TRUE;
}

BOOL _utaha_setup(LPORT logical_port, const char *format, DEVIDX router, WORD model) {
    if (logical_port >= MAX_UTAH_RCP1_PORT) {
        report_error(ERR_WARNING, "Utah serial router on a port beyond the serial ports");
        return FALSE;
    }
    UTAH_SWR_CTRL *p = &utaha_swr_ctrl[logical_port];
    if (load(&p->msg_proc_task_id) != NULL_TASK) {
        report_error(ERR_WARNING, "attempt to assign multiple Utah routers on one port");
        return TRUE;
    }
    if (const char *own = reader_own_line(logical_port, [](const char *name, const char *line) {
            set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, line);
        }))
        format = own;
    if (!format || !format[0])
        format = "9600/8/n/1";
    p->device_index = static_cast<MEMIDX>(router);
    if (!AsyncInstallWaiting(logical_port, PS_STD, format, utaha_interrupt, nullptr))
        return FALSE;
    p->model = model;
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle =
            comled_register4(RM_UTAHA, logical_port, COMLED_TIMEOUT, 0, 0, p->device_index);
    if (p->ctrl_oplist_handle == NULL_USER)
        p->ctrl_oplist_handle = router_ctrl_output_list_register(p->device_index);
    comm_paramset_register(logical_port, utah_paramset_fnc);
    TASKHDL task = exec_task_assign();
    if (task != NULL_TASK) {
        store(&p->msg_proc_task_id, task);
        store(&p->run, TRUE);
        DWORD stack = 69896 + static_cast<DWORD>(expression_complexity) * expression_handler_stack;
        if (exec_task_create_ex(task, utaha_msg_task, stack, 0, 0, 0, logical_port, logical_port) !=
            RET_OK) {
            exec_task_unassign(task);
            store(&p->msg_proc_task_id, NULL_TASK);
            store(&p->run, FALSE);
        }
    }
    dbg_printf("\nUTAH-V6 setup");
    return TRUE;
}

BOOL _utaha_remove(LPORT logical_port, WORD) {
    if (logical_port >= MAX_UTAH_RCP1_PORT)
        return TRUE;
    UTAH_SWR_CTRL *p = &utaha_swr_ctrl[logical_port];
    if (p->comled_handle == NULL_COMLED_HANDLE) {
        // Never set up (or its install failed): nothing to stop.
        report_error(ERR_WARNING, "Utah serial port removed that was never set up");
        return TRUE;
    }
    if (load(&p->msg_proc_task_id) != NULL_TASK) {
        store(&p->run, FALSE);
        SetEvent(p->hSignal);
        while (load(&p->msg_proc_task_id) != NULL_TASK)
            Sleep(10);
    }
    store(&p->task_running, FALSE);
    if (p->ctrl_oplist_handle != NULL_USER)
        router_ctrl_output_list_unregister(p->ctrl_oplist_handle, p->device_index);
    p->ctrl_oplist_handle = NULL_USER;
    comm_paramset_unregister(logical_port);
    comled_unregister(p->comled_handle);
    p->comled_handle = NULL_COMLED_HANDLE;
    AsyncUninstall(logical_port);
    p->device_index = NULL_MEMIDX;
    return TRUE;
}

BOOL _utaha_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX output, WORD event, WORD) {
    if (event != OUTEVT_CREATE)
        return FALSE;
    char name[IO_NAME_SIZE] = "";
    if (!get_router_output_name(router, name, sizeof name, NT_SECONDARY, output))
        return FALSE;
    LPORT lport = _get_logical_port(RM_UTAHA, physical_port, FALSE);
    if (lport >= MAX_UTAH_RCP1_PORT) {
        report_error(ERR_WARNING, "Utah output event for a port that is not set up");
        return FALSE;
    }
    UTAH_SWR_CTRL *p = &utaha_swr_ctrl[lport];
    for (int sleeps = 0; !load(&p->task_running); sleeps++) {
        if (sleeps > 30 || !running(p))
            return FALSE;
        Sleep(100);
    }
    const char *c = name;
    BOOL system_2 = *c == '#', system_x = *c == '$';
    if (system_2 || system_x)
        c++;
    // A name that is no bus is not taken: the router model offers the output again when it is
    // named anew, as an output a display looked up before its record came is by the record.
    if (!isdigit(static_cast<unsigned char>(c[0])) || !isdigit(static_cast<unsigned char>(c[1])) ||
        !isdigit(static_cast<unsigned char>(c[2])))
        return FALSE;
    WORD bus = static_cast<WORD>((c[0] - '0') * 100 + (c[1] - '0') * 10 + (c[2] - '0'));
    EnterCriticalSection(&p->new_bus_access);
    EnterCriticalSection(&p->def_bus_access);
    UTAH_BUS_CTRL &b = p->bus[bus];
    b.system_2 = system_2;
    b.system_x = system_x;
    if (c[3] != '[' || !c[4] || c[5] != ']') {
        b.any_level = TRUE;
    } else if (c[4] >= '1' && c[4] <= '8') {
        b.specified_level = TRUE;
        b.level_def = static_cast<BYTE>(b.level_def | (1u << (c[4] - '1')));
    } else if (debug_on(p)) {
        dbg_printf("\nutah_rcp1 bad level character %s", name);
    }
    BOOL signal = FALSE;
    if (!b.in_new_list) {
        if (b.in_def_list)
            list_remove(p, &p->def_bus_first, &p->def_bus_last, bus, FALSE);
        list_append(p, &p->new_bus_first, &p->new_bus_last, bus, TRUE);
        signal = TRUE;
    }
    LeaveCriticalSection(&p->def_bus_access);
    LeaveCriticalSection(&p->new_bus_access);
    if (signal)
        SetEvent(p->hSignal);
    return TRUE;
}

void utah_rcp1ServiceReceiver(UTAH_SWR_CTRL *p, BYTE b, int error) {
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL)) {
        p->rx_cmi = load(&p->rx_put);
        p->rx_state = WAIT_CR;
    }
    if (error) {
        p->rx_state = WAIT_CR;
        return;
    }
    if (b == XOFF) {
        store(&p->xoff_rcvd, TRUE);
        store(&p->xoff_note, TRUE);
        return;
    }
    if (b == XON) {
        store(&p->xoff_rcvd, FALSE);
        store(&p->xon_note, TRUE);
        if (p->hSignal)
            SetEvent(p->hSignal);
        return;
    }
    if (p->rx_state == WAIT_CR) {
        // The bytes between lines are stored from the end of the last whole line: an abandoned
        // line's position may be the task's reading position.
        if (b == CR) {
            p->rx_state = WAIT_START_MSG;
            p->rx_cmi = load(&p->rx_put);
        }
        return;
    }
    if (p->rx_state == WAIT_START_MSG && (b == SOH || b == STX || b == FS)) {
        p->rx_cmi = load(&p->rx_put);
        p->rx_state = RCV_MSG;
        b = STX;
    }
    p->rx_buf[p->rx_cmi] = b;
    p->rx_cmi = static_cast<WORD>((p->rx_cmi + 1) % UTAH_RX_BUF_LEN);
    if (p->rx_cmi == load(&p->rx_get)) {
        // Full: the line is abandoned.
        p->rx_state = WAIT_CR;
        return;
    }
    if (b == CR) {
        store(&p->rx_put, p->rx_cmi);
        if (p->hSignal)
            SetEvent(p->hSignal);
        p->rx_state = WAIT_START_MSG;
    }
}

WORD utah_rx_line(UTAH_SWR_CTRL *p, BYTE *line) {
    WORD put = load(&p->rx_put);
    WORD get = load(&p->rx_get);
    WORD n = 0;
    while (get != put && n < UTAH_MSG_BUF_LEN) {
        BYTE b = p->rx_buf[get];
        line[n++] = b;
        get = static_cast<WORD>((get + 1) % UTAH_RX_BUF_LEN);
        if (b == CR)
            break;
    }
    store(&p->rx_get, get);
    return n;
}

BOOL utah_process_status(UTAH_SWR_CTRL *p, const BYTE *line, WORD length) {
    if (length < 9 || line[0] != STX)
        return FALSE;
    BYTE c1 = line[1], c2 = line[2];
    if (c1 < 0x40 || c1 > 0x4F || c2 < 0x40 || c2 > 0x4F)
        return FALSE;
    for (int i = 3; i < 9; i++)
        if (!isdigit(line[i]))
            return FALSE;
    BYTE mask = static_cast<BYTE>((c1 - 0x40) | (c2 - 0x40) << 4);
    char input[4] = {static_cast<char>(line[3]), static_cast<char>(line[4]),
                     static_cast<char>(line[5]), 0};
    WORD bus = static_cast<WORD>((line[6] - '0') * 100 + (line[7] - '0') * 10 + (line[8] - '0'));
    UTAH_BUS_CTRL b;
    EnterCriticalSection(&p->new_bus_access);
    b = p->bus[bus];
    LeaveCriticalSection(&p->new_bus_access);
    const char *prefix = prefix_of(p, b);
    char output_name[32], input_name[32];
    if (b.specified_level) {
        for (unsigned level = 1; level <= 8; level++) {
            if (!(b.level_def & mask & (1u << (level - 1))))
                continue;
            MySnprintf(output_name, sizeof output_name, "%s%03u[%u]", prefix, bus, level);
            MySnprintf(input_name, sizeof input_name, "%s[%u]", input, level);
            status_update(p, output_name, input_name);
        }
    } else if (b.any_level) {
        MySnprintf(output_name, sizeof output_name, "%s%03u", prefix, bus);
        status_update(p, output_name, input);
    }
    return TRUE;
}

void utaha_interrupt(WORD logical_port, WORD type, void *) {
    if (logical_port >= MAX_UTAH_RCP1_PORT)
        return;
    UTAH_SWR_CTRL *p = &utaha_swr_ctrl[logical_port];
    if (type == ASYNC_INT_TX) {
        utah_rcp1ServiceTransmitter(p);
    } else if (type == ASYNC_INT_RX) {
        BYTE b = 0;
        int error = AsyncReceiveChar(logical_port, &b);
        utah_rcp1ServiceReceiver(p, b, error);
    }
}

void utah_paramset_fnc(LPORT logical_port, const char *text) {
    if (logical_port >= MAX_UTAH_RCP1_PORT || !text || strncmp(text, "UTAH:", 5) != 0)
        return;
    UTAH_SWR_CTRL *p = &utaha_swr_ctrl[logical_port];
    int interval = 0, startup = 0;
    UINT got = my_sscanf(text + 5, "txtime=%d,%d", &interval, &startup);
    char name[40];
    if (got >= 2) {
        if (load(&p->_tx_startup) < 0)
            store(&p->_tx_startup, static_cast<int32_t>(startup));
        else if (debug_on(p))
            dbg_printf("\nUtaha startup interval change ignored (used only on bootup)");
        MySnprintf(name, sizeof name, "_READVAR_TXSTART-%d", logical_port);
        glbvar_printf(name, "%d mS", startup);
    }
    MySnprintf(name, sizeof name, "_READVAR_TXTIME-%d", logical_port);
    if (got == 0) {
        glbvar_printf(name, "*Unknown*");
        report_error(ERR_WARNING, "Utaha interface parameter invalid (ignored)");
    } else if (interval >= 100 && interval <= 4000) {
        store(&p->_tx_interval, static_cast<DWORD>(interval));
        glbvar_printf(name, "%d mS", interval);
    } else {
        glbvar_printf(name, "*RangeError*");
        report_error(ERR_WARNING, "Utaha interface parameter out of range (ignored)");
    }
}

void utah_take_event(WORD, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                     const MEMIDX *inputs, const char *, int) {
    if (lport >= MAX_UTAH_RCP1_PORT || count == 0 || !inputs)
        return;
    UTAH_SWR_CTRL *p = &utaha_swr_ctrl[lport];
    if (p->device_index != router)
        return;
    if (debug_on(p) && (debug_output_verbosity & 1))
        dbg_printf("\nuta_take_event ");
    char full[IO_NAME_SIZE] = "", name[IO_NAME_SIZE] = "", level_text[IO_NAME_SIZE] = "";
    if (!get_router_output_name(router, full, sizeof full, NT_SECONDARY, output))
        return;
    // The level indexes the level-character tables: only 1 to 8 have a frame.
    if (!extract_levelname(name, sizeof name, level_text, sizeof level_text, full) ||
        !str_numeric(level_text) || atoi(level_text) < 1 || atoi(level_text) > 8) {
        report_error(ERR_WARNING, "Utah take ignored: must specify [level] ");
        return;
    }
    WORD level = static_cast<WORD>(atoi(level_text));
    const char *digits =
        str_numeric(name) ? name : (name[0] && str_numeric(name + 1) ? name + 1 : nullptr);
    if (!digits || atoi(digits) >= MAX_UTAH_RCP1_BUS)
        return;
    WORD bus = static_cast<WORD>(atoi(digits));
    WORD input = 0;
    if (!get_router_numeric_input_and_level(router, inputs[0], NT_SECONDARY, &input, nullptr)) {
        char in_name[IO_NAME_SIZE] = "";
        if (!get_router_input_name(router, in_name, sizeof in_name, NT_SECONDARY, inputs[0]))
            return;
        input = static_cast<WORD>(atoi(in_name));
    }
    if (input > 999)
        return;
    utah_take_queue(p, bus, input, level);
    SetEvent(p->hSignal);
}

DWORD utaha_msg_task(USER_PTR arg) {
    if (arg < 0 || arg >= MAX_UTAH_RCP1_PORT) {
        report_error(ERR_WARNING, "utah task: port out of range");
        return 0;
    }
    UTAH_SWR_CTRL *p = &utaha_swr_ctrl[arg];
    tables_clear(p);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    store(&p->task_running, TRUE);
    p->tx_state = TX_RESET;
    exec_elapsed_time(&p->_tx_gtick);
    task_state s = {};
    DWORD wait_end = read_timer_tick();
    BYTE line[UTAH_MSG_BUF_LEN];
    while (running(p)) {
        if (__atomic_exchange_n(&p->xoff_note, FALSE, __ATOMIC_ACQ_REL) && debug_on(p))
            dbg_printf("\nRX: XOFF");
        if (__atomic_exchange_n(&p->xon_note, FALSE, __ATOMIC_ACQ_REL) && debug_on(p))
            dbg_printf("\nRX: XON");
        // The lines of the ring, as many as it can hold: a router that never stops sending must
        // not hold the task here.
        WORD n = 0;
        for (int lines = 0; lines < UTAH_RX_BUF_LEN / 2 && (n = utah_rx_line(p, line)) != 0;
             lines++) {
            if (line[0] != STX)
                continue;
            if (utah_process_status(p, line, n)) {
                s.status_rcvd = TRUE;
                if (s.specified_bus[0] && memcmp(line + 6, s.specified_bus, 3) == 0) {
                    s.answered = TRUE;
                    s.specified_bus[0] = 0;
                }
            }
            comled_update(p->comled_handle, COMLED_TIMEOUT);
        }
        utah_tx_delay_check(p);
        // The hold's second is counted on a clock read after the pause is seen: one read before
        // it would come out ahead of a pause the transmitter has only just set.
        if (load(&p->paused) &&
            (!load(&p->xoff_rcvd) || read_timer_tick() - load(&p->xoff_time) > XOFF_TIMEOUT)) {
            store(&p->paused, FALSE);
            store(&p->xoff_rcvd, FALSE);
            start_transmit(p);
        }
        DWORD now = read_timer_tick();
        DWORD wait = 0;
        if (load(&p->tx_bcount) == 0 && !load(&p->paused)) {
            if (utah_take_check(p) || !take_queue_empty(p)) {
                if (debug_on(p))
                    dbg_printf("\nutah takes in progress st=%d end=%d ", p->take_queue_start,
                               p->take_queue_end);
                if (p->tx_state == TX_DELAY)
                    p->tx_state = TX_SEND_RFSH_REQ;
            }
            if (s.status_rcvd && s.budget > 0) {
                s.status_rcvd = FALSE;
                s.budget--;
                s.tx_time = now;
            }
            wait = state_machine(p, &s);
        }
        if (wait)
            wait_end = now + wait;
        DWORD left = static_cast<int32_t>(wait_end - now) > 0 ? wait_end - now : 0;
        if (left == 0)
            left = load(&p->paused) ? 50 : 1000;
        if (exec_task_return(load(&p->msg_proc_task_id)))
            break;
        if (WaitForSingleObject(p->hSignal, left) == WAIT_OBJECT_0 && debug_on(p) &&
            (debug_output_verbosity & 1))
            dbg_printf("\nUtah task signalled txstate=%d ", p->tx_state);
    }
    store(&p->task_running, FALSE);
    TASKHDL task = load(&p->msg_proc_task_id);
    // The remover waits for this; nothing of the record is touched afterwards.
    store(&p->msg_proc_task_id, NULL_TASK);
    exec_task_terminate(task);
    return 0;
}

BOOL utaha_register() {
    return row_register<RM_USRCP1>(RM_UTAHA, avs2_init) &&
           row_register<RM_USSC12>(RM_USSC12, sc12_init) &&
           row_register<RM_USAVS1>(RM_USAVS1, avs1_init) &&
           row_register<RM_USRCP1>(RM_USRCP1, avs2_init);
}
