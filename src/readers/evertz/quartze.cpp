// The Quartz ASCII reader over TCP, for Evertz EQX routers and, with its own constant table, for
// Sony NS-Bus routers: the port records and their task on the shared TCP client link, the line
// parser (status reports, source and destination names, heartbeats, errors), the request
// scheduling with its start-up, response and hold-off timers, the router events, the takes and
// the options of the system variable. Owns both rows' port tables and settings.
#include "readers/evertz/quartze.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "net/changeover/xover.h"
#include "net/net.h"
#include "net/queues.h"
#include "readers/evertz/qlabel.h"
#include "readers/evertz/quartz.h"
#include "readers/handlers.h"
#include "readers/optwalk.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/tcpslot.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"

QUARTZE_PORT quartze_port_ctrl[MAX_QUARTZ_PORT];
QUARTZE_PORT nsbus_port_ctrl[MAX_QUARTZ_PORT];
QUARTZE_SETTINGS quartze_settings = {250, 240000, 1024};
QUARTZE_SETTINGS nsbus_settings = {250, 240000, 1024};

const QUARTZE_VARIANT quartze_variant = {
    "QTZE",
    "quartz",
    RM_QUARTZE,
    "VABCDEFGQ",
    9,
    "_EQXP1:%s",
    "_EQXP2:%s",
    "quartze",
    "QuartzE I/O referenced before port set up ",
    "quartz bus non-numeric or missing level",
    "quartz bus level (V,A-G) invalid ",
    QUARTZE_TCPIP_PORT,
    &quartze_settings,
    quartze_port_ctrl,
    quartze_take_event,
    quartze_task,
};

const QUARTZE_VARIANT nsbus_variant = {
    "NSBUS",
    "nsbus",
    RM_NSBUS,
    "VABCDEFG",
    8,
    "_NSBUSP1:%s",
    "_NSBUSP2:%s",
    "nsbus",
    "nsbus I/O referenced before port set up ",
    "nsbus bus non-numeric or missing level",
    nullptr,
    NSBUS_TCPIP_PORT,
    &nsbus_settings,
    nsbus_port_ctrl,
    nsbus_take_event,
    nsbus_task,
};

namespace {

constexpr WORD NULL_USER = 8;
constexpr DWORD NULL_WATCHDOG = 0xFFFF;
constexpr WORD XOVER_THIS_UNIT = 56;

struct VARIANT_STATE {
    CRITICAL_SECTION cs; // cs_quartze, cs_nsbus
    WORD free_list[MAX_QUARTZ_PORT];
    WORD free_top;
    BOOL locks_made;
};
VARIANT_STATE quartze_state, nsbus_state;

VARIANT_STATE &state_of(const QUARTZE_VARIANT *v) {
    return v == &nsbus_variant ? nsbus_state : quartze_state;
}

int32_t setting(const int32_t *value) {
    return __atomic_load_n(value, __ATOMIC_ACQUIRE);
}

BOOL running(QUARTZE_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

// The level number of an upper-case letter, or -1.
int level_lookup(const QUARTZE_VARIANT *v, char c) {
    for (WORD i = 0; i < v->num_level; i++)
        if (v->levels[i] == c)
            return i;
    return -1;
}

// ---- Bounded queues ----

BOOL byte_handler(void *context, BYTE ch) {
    return quartze_rx_byte(static_cast<QUARTZE_PORT *>(context), ch);
}

// The connection is gone: a line part way through is not joined to the next one's bytes.
void restart_handler(void *context) {
    QUARTZE_PORT *p = static_cast<QUARTZE_PORT *>(context);
    p->line_length = 0;
    p->line_skip = FALSE;
}

QUARTZE_PORT *record_of_router(const QUARTZE_VARIANT *v, MEMIDX router) {
    if (router == NULL_MEMIDX)
        return nullptr;
    WORD word = router_info_get(router, QUARTZE_RINFO_PORT, nullptr);
    if (word == 0 || word > MAX_QUARTZ_PORT)
        return nullptr;
    return &v->table[word - 1];
}

// The per-pass registrations, each while still missing.
void port_setup(QUARTZE_PORT *p) {
    MEMIDX router = p->link.router_index;
    if (p->link.comled_handle == TCPLINK_NULL)
        p->link.comled_handle = comled_register4(p->variant->model, 0, 6000, p->link.ip_addr1,
                                                 p->link.ip_addr2, router);
    if (p->ctrl_oplist_handle == NULL_USER)
        p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    if (p->oplist_handle == NULL_USER)
        p->oplist_handle = router_output_list_register(router);
    if (p->iplist_handle == NULL_USER)
        p->iplist_handle = router_input_list_register(router);
    if (p->watchdog_handle == NULL_WATCHDOG)
        p->watchdog_handle = xover_watchdog_register(p->variant->watchdog);
}

// Run by the task as it ends (or by removal when there never was a task): every registration
// given back, the queues emptied, the record free again.
void port_remove(QUARTZE_PORT *p) {
    const QUARTZE_VARIANT *v = p->variant;
    VARIANT_STATE &s = state_of(v);
    MEMIDX router = p->link.router_index;
    if (p->watchdog_handle != NULL_WATCHDOG)
        xover_watchdog_unregister(p->watchdog_handle);
    if (router != NULL_MEMIDX) {
        if (p->iplist_handle != NULL_USER)
            router_input_list_unregister(p->iplist_handle, router);
        if (p->oplist_handle != NULL_USER)
            router_output_list_unregister(p->oplist_handle, router);
        if (p->ctrl_oplist_handle != NULL_USER)
            router_ctrl_output_list_unregister(p->ctrl_oplist_handle, router);
    }
    if (p->link.comled_handle != TCPLINK_NULL)
        comled_unregister(p->link.comled_handle);
    tcplink_release(&p->link);
    WORD index = p->link.port;
    EnterCriticalSection(&s.cs);
    if (router != NULL_MEMIDX && router_info_get(router, QUARTZE_RINFO_PORT, nullptr) == index + 1)
        router_info_set(router, QUARTZE_RINFO_PORT, 0);
    EnterCriticalSection(&p->cs_new_bus);
    quartze_port_clear(p, v, index);
    LeaveCriticalSection(&p->cs_new_bus);
    if (s.free_top < MAX_QUARTZ_PORT)
        s.free_list[s.free_top++] = index;
    LeaveCriticalSection(&s.cs);
}

// The number and level number of an output or input, cached in its driver words 0-2. warn: a
// refused output is reported (once, at its creation; polling passes it over quietly).
BOOL io_number_and_level(QUARTZE_PORT *p, MEMIDX index, BOOL output, BOOL warn, WORD *number,
                         WORD *level) {
    const READER_IO_WORDS io = {index, output};
    if (io.get(0)) {
        *number = io.get(1);
        *level = io.get(2);
        return TRUE;
    }
    const QUARTZE_VARIANT *v = p->variant;
    char level_name[40] = "";
    WORD n = 0;
    BOOL ok =
        output ? get_router_numeric_output_and_levelname(p->link.router_index, index, NT_SECONDARY,
                                                         &n, level_name, sizeof level_name)
               : get_router_numeric_input_and_levelname(p->link.router_index, index, NT_SECONDARY,
                                                        &n, level_name, sizeof level_name);
    if (!ok) {
        if (warn && debug_channel_now() == p->link.port)
            report_error(ERR_WARNING, v->numeric_warning);
        return FALSE;
    }
    int l = level_lookup(v, level_name[0]);
    if (l < 0) {
        if (warn && output && v->level_warning)
            report_error(ERR_WARNING, v->level_warning);
        return FALSE;
    }
    *number = n;
    *level = static_cast<WORD>(l);
    io.set(1, n);
    io.set(2, static_cast<WORD>(l));
    io.set(0, 1);
    return TRUE;
}

// Starts the wait for the router's answer. An answer already awaited keeps its deadline:
// requests sent meanwhile (every 40 ms in the start-up period) must not push it back, or a
// silent router would never be noticed.
void restart_response(QUARTZE_PORT *p) {
    if (p->response_timer > 0)
        return;
    p->response_timer = setting(&p->variant->settings->response_timeout);
    exec_elapsed_time(&p->response_timer_gtick);
}

void message_send(QUARTZE_PORT *p, const char *text) {
    WORD socket = p->link.sock_current;
    if (socket == TCPLINK_NULL)
        return;
    if (debug_channel_now() == p->link.port)
        dbg_printf("\n%s[%02d]TX:%s", p->variant->label, p->link.port, text);
    tcplink_send(&p->link, socket, reinterpret_cast<const BYTE *>(text),
                 static_cast<WORD>(strlen(text)));
}

void request_send(QUARTZE_PORT *p, QUARTZE_REQUEST type, WORD number, WORD level) {
    char text[24];
    if (type == RQT_OUTPUT)
        MySnprintf(text, sizeof text, ".I%c%d\r", p->variant->levels[level], number);
    else
        MySnprintf(text, sizeof text, ".RS%d\r", number);
    message_send(p, text);
    restart_response(p);
    p->request_type = type;
    p->request_io = number;
    p->request_lvl = level;
}

// The next output (or input) of the cyclic refresh that has a usable number and level, from
// the list's cursor on; FALSE when the router has none.
BOOL next_refresh(QUARTZE_PORT *p, BOOL output, WORD *number, WORD *level) {
    MEMIDX router = p->link.router_index;
    MEMIDX first = NULL_MEMIDX;
    for (int tries = 0; tries < 0x10000; tries++) {
        MEMIDX io = output ? router_output_next(p->oplist_handle, router)
                           : router_input_next(p->iplist_handle, router);
        if (io == NULL_MEMIDX || io == first)
            break;
        if (first == NULL_MEMIDX)
            first = io;
        if (io_number_and_level(p, io, output, FALSE, number, level))
            return TRUE;
    }
    report_error(ERR_INFO,
                 output ? "No dest defined on QUARTZ port" : "No input defined on QUARTZ port");
    return FALSE;
}

void init_fnc_check(QUARTZE_PORT *p) {
    READER_EVENT e = {};
    if (!reader_event_get(&p->cs_new_bus, &p->init_fnc_queue, &e))
        return;
    MEMIDX index = e.index;
    BOOL output = e.event == OUTEVT_CREATE;
    // The numbers are read from the router model outside cs_new_bus: the model calls the init
    // function holding its own lock, so the two are never taken in the other order here.
    WORD number = 0, level = 0;
    BOOL known = io_number_and_level(p, index, output, TRUE, &number, &level);
    reader_event_put(&p->cs_new_bus, output ? &p->new_bus_queue : &p->new_inp_queue, {index, 0},
                     "quartz new I/O queue full");
    if (known && level < p->variant->num_level)
        __atomic_fetch_or(&p->level_defined, static_cast<WORD>(1u << level), __ATOMIC_ACQ_REL);
}

void refresh_all_input_names(QUARTZE_PORT *p) {
    MEMIDX router = p->link.router_index;
    BOOL full = FALSE;
    for (MEMIDX i = router_input_list_scan(p->iplist_handle, router, TRUE); i != NULL_MEMIDX;
         i = router_input_list_scan(p->iplist_handle, router, FALSE)) {
        full = !reader_event_put(&p->cs_new_bus, &p->new_inp_queue, {i, 0}, nullptr);
        if (full)
            break;
    }
    if (full)
        report_error(ERR_WARNING, "quartz new I/O queue full");
}

// A run of digits from at: its value, saturated at 0x10000.
WORD digit_run(const char *text, WORD at, WORD length, DWORD *value) {
    *value = 0;
    while (at < length && isdigit(static_cast<unsigned char>(text[at]))) {
        *value = *value * 10 + static_cast<DWORD>(text[at] - '0');
        if (*value > 0xFFFF)
            *value = 0x10000;
        at++;
    }
    return at;
}

void io_name(char *name, size_t size, DWORD number, char letter) {
    MySnprintf(name, size, "%03u[%c]", static_cast<unsigned>(number), letter);
}

// A status report, text after .A or .U.
DWORD status_process(QUARTZE_PORT *p, const char *text, WORD length) {
    const QUARTZE_VARIANT *v = p->variant;
    WORD letters = 0;
    while (letters < length && isalpha(static_cast<unsigned char>(text[letters])))
        letters++;
    WORD digits = letters;
    while (digits < length && !isdigit(static_cast<unsigned char>(text[digits])))
        digits++;
    if (letters == 0 || digits >= length)
        return 0;
    DWORD destination = 0, source = 0;
    WORD at = digit_run(text, digits, length, &destination);
    if (at < length)
        at++; // the separator
    WORD source_end = digit_run(text, at, length, &source);
    if (source_end == at)
        return 0;
    DWORD bits = RXR_STS;
    MEMIDX router = p->link.router_index;
    for (WORD i = 0; i < letters; i++) {
        char output_name[24], input_name[24];
        io_name(output_name, sizeof output_name, destination, text[i]);
        io_name(input_name, sizeof input_name, source, text[i]);
        ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
        if (output.index == NULL_MEMIDX)
            continue;
        router_control_output_update(p->link.port, router, output, 1, input_name, ROCC_NORMAL,
                                     QUARTZE_TAKETIME, v->take_fnc);
        bits |= RXR_XPT_FOUND;
        if (debug_channel_now() == p->link.port)
            dbg_printf("\n%s[%02d] stsupd %s,%s parsed:%d ", v->label, p->link.port, output_name,
                       input_name, source_end);
    }
    if (p->request_type == RQT_OUTPUT && p->request_io == destination) {
        p->request_type = RQT_NULL;
        p->request_timer = p->startup_timer > 0 ? QUARTZE_STARTUP_TXTIME : QUARTZE_TXTIME;
        exec_elapsed_time(&p->request_timer_gtick);
        p->response_timer = 0;
    }
    return bits;
}

// A name reply, text after .RAS or .RAD: the number, one separator, the name. The name labels
// the input (or output) of that number on every level in use.
BOOL name_update(QUARTZE_PORT *p, const char *text, WORD length, BOOL output) {
    if (output && p->request_type != RQT_OUTPUT)
        return FALSE;
    DWORD number = 0;
    WORD at = digit_run(text, 0, length, &number);
    // Without a number the reply names no input: labelling one would be a guess.
    if (at == 0 || number > 0xFFFF)
        return FALSE;
    at++; // the separator
    while (at < length && text[at] == ' ')
        at++;
    if (at >= length)
        return FALSE;
    char name[QUARTZE_LABEL_MAX + 1];
    WORD name_length = quartz_label(text, at, length, name);
    if (name_length == 0)
        return FALSE;
    const QUARTZE_VARIANT *v = p->variant;
    MEMIDX router = p->link.router_index;
    WORD levels = __atomic_load_n(&p->level_defined, __ATOMIC_ACQUIRE);
    for (WORD level = 0; level < v->num_level; level++) {
        if (!(levels & (1u << level)))
            continue;
        char io[24];
        io_name(io, sizeof io, number, v->levels[level]);
        if (output) {
            const ROUTER_KEPT o = reader_output_kept(router, io, NT_SECONDARY);
            if (o.index == NULL_MEMIDX)
                continue;
            reader_output_label(router, o, name, name_length, name, name_length,
                                reader_tell::written);
        } else {
            const ROUTER_KEPT i = reader_input_kept(router, io, NT_SECONDARY);
            if (i.index == NULL_MEMIDX)
                continue;
            reader_input_label(router, i, name, name_length, name, name_length,
                               reader_tell::written);
        }
    }
    return TRUE;
}

BOOL take_check(QUARTZE_PORT *p) {
    MEMIDX router = p->link.router_index;
    ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
    if (output.index != NULL_MEMIDX)
        router_control_output_update(p->link.port, router, output, 0, nullptr, ROCC_NORMAL,
                                     QUARTZE_TAKETIME, p->variant->take_fnc);
    return output.index != NULL_MEMIDX;
}

void normal_pass(QUARTZE_PORT *p) {
    init_fnc_check(p);
    if (!quartze_tx_request_check(p))
        return;
    const QUARTZE_VARIANT *v = p->variant;
    WORD window = p->startup_timer > 0 ? 50 : 250;
    DWORD bits = tcplink_receive(&p->link, window, __LINE__);
    // Lines the ring already holds are worked off at once, but only so many per pass: the rest
    // stay for the next pass, so that requests and takes keep their turn under a busy router.
    int32_t limit = setting(&v->settings->receiver_loop_limit);
    for (int32_t further = 1; (bits & TCPLINK_RX_REMAINING) && running(p); further++) {
        if (further >= limit) {
            dbg_printf("\n%s[%02d] task reset %d retcode=%d (retry exceeded) ", v->label,
                       p->link.port, further, static_cast<int>(bits));
            break;
        }
        bits = tcplink_receive(&p->link, window, __LINE__);
    }
}

// What the router sends before the first request is worked off; but a router that never
// pauses would hold the task here for good (no request, no removal): so many passes at most.
void drain(QUARTZE_PORT *p) {
    int32_t limit = setting(&p->variant->settings->receiver_loop_limit);
    for (int32_t passes = 0; passes < limit && running(p); passes++)
        if (!(tcplink_receive(&p->link, 50, __LINE__) & TCPLINK_RX_ENDED))
            break;
}

void take_send(const QUARTZE_VARIANT *v, MEMIDX router, MEMIDX output, WORD count,
               const MEMIDX *inputs, WORD event) {
    // Only the active unit sends takes.
    if (!xover_local_active(XOVER_THIS_UNIT))
        return;
    QUARTZE_PORT *p = record_of_router(v, router);
    if (!p) {
        report_error(ERR_SOFTWARE, "quartz take for a router without a port record");
        return;
    }
    if (debug_channel_now() == p->link.port)
        dbg_printf("\n%s[%02d] take evt=%d opidx=%d ipidx=%d", v->label, p->link.port, event,
                   output, count && inputs ? inputs[0] : NULL_MEMIDX);
    if (count == 0 || !inputs)
        return;
    char text[24];
    if (!quartz_take_text(router, output, inputs[0], text, sizeof text))
        return;
    message_send(p, text);
    p->take_event = TRUE;
    restart_response(p);
    p->request_timer = QUARTZE_TXTIME;
    exec_elapsed_time(&p->request_timer_gtick);
}

void start_task(QUARTZE_PORT *p) {
    reader_task_start(&p->task_no, &p->run, p->variant->task_fnc, reader_task_stack(10000),
                      p->link.port, 0);
}

// Ports: from the format text; else the router's port variables; else the row's default.
void ports_of(QUARTZE_PORT *p, const char *format) {
    const QUARTZE_VARIANT *v = p->variant;
    p->link.ip_port[0] = p->link.ip_port[1] = v->default_port;
    const char *const variables[2] = {v->port_variable1, v->port_variable2};
    tcpslot_ports_of(&p->link, format, p->router_name, variables, FALSE);
}

BOOL variant_init(const QUARTZE_VARIANT *v) {
    VARIANT_STATE &s = state_of(v);
    if (!s.locks_made) {
        InitializeCriticalSection(&s.cs, 0);
        for (WORD i = 0; i < MAX_QUARTZ_PORT; i++) {
            tcplink_init(&v->table[i].link);
            InitializeCriticalSection(&v->table[i].cs_new_bus, 0);
        }
        s.locks_made = TRUE;
    }
    free_list_reset(s.free_list, s.free_top);
    for (WORD i = 0; i < MAX_QUARTZ_PORT; i++)
        quartze_port_clear(&v->table[i], v, i);
    __atomic_store_n(&v->settings->response_timeout, 250, __ATOMIC_RELEASE);
    return TRUE;
}

BOOL variant_setup(const QUARTZE_VARIANT *v, DWORD address1, DWORD address2, const char *format,
                   DEVIDX router_index) {
    VARIANT_STATE &s = state_of(v);
    MEMIDX router = static_cast<MEMIDX>(router_index);
    EnterCriticalSection(&s.cs);
    QUARTZE_PORT *p = nullptr;
    for (WORD i = 0; i < MAX_QUARTZ_PORT; i++)
        if (v->table[i].link.router_index == router && !v->table[i].remove_requested)
            p = &v->table[i];
    if (!p) {
        if (s.free_top == 0) {
            // Refused, not deleted: the stored record stays and the routers already bound go on.
            reader_refusal_report_here(v->label, "no port record free", router);
            LeaveCriticalSection(&s.cs);
            return TRUE;
        }
        WORD index = s.free_list[--s.free_top];
        p = &v->table[index];
        p->link.router_index = router;
        p->link.port = index;
        get_router_name(p->router_name, sizeof p->router_name, router);
        ports_of(p, format);
        router_info_set(router, QUARTZE_RINFO_PORT, static_cast<WORD>(index + 1));
    }
    tcplink_hand_over(&p->link, address1, address2);
    if (p->task_no == NULL_TASK)
        start_task(p);
    LeaveCriticalSection(&s.cs);
    return TRUE;
}

BOOL variant_remove(const QUARTZE_VARIANT *v, DEVIDX router_index) {
    VARIANT_STATE &s = state_of(v);
    EnterCriticalSection(&s.cs);
    QUARTZE_PORT *p = record_of_router(v, static_cast<MEMIDX>(router_index));
    if (!p) {
        // A router refused at set-up (beyond the records) owns nothing.
        LeaveCriticalSection(&s.cs);
        return TRUE;
    }
    tcpslot_remove_slot(p, &s.cs, port_remove);
    return TRUE;
}

BOOL variant_init_fnc(const QUARTZE_VARIANT *v, MEMIDX router, MEMIDX index, WORD event) {
    QUARTZE_PORT *p = record_of_router(v, router);
    if (!p) {
        report_error(ERR_SOFTWARE, v->not_set_up);
        return FALSE;
    }
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    return reader_event_put(&p->cs_new_bus, &p->init_fnc_queue, {index, event},
                            "quartz router event queue full");
}

DWORD variant_task(const QUARTZE_VARIANT *v, USER_PTR arg) {
    QUARTZE_PORT *p = tcpslot_task_slot(v->table, MAX_QUARTZ_PORT, arg, ERR_FATAL,
                                        "quartz task: record index out of range");
    if (!p)
        return 0;
    cfg_setup_wait();
    p->startup_timer = setting(&v->settings->startup_timeout);
    exec_elapsed_time(&p->startup_timer_gtick);
    tcpslot_task_ready(p);
    tcpslot_task_passes(
        p, port_setup,
        [](QUARTZE_PORT *r) {
            r->tx_cycle = 0;
            if (tcplink_reset_step(&r->link)) {
                drain(r);
                r->link.task_state = TSKS_NORMAL;
            }
        },
        normal_pass);
    tcpslot_task_end(p, v->name, port_remove);
}

} // namespace

void quartze_port_clear(QUARTZE_PORT *p, const QUARTZE_VARIANT *v, WORD index) {
    tcpslot_clear(p, index, v->label, p->ring, QUARTZE_RXBUFLEN, v->default_port,
                  v == &nsbus_variant ? "NSBUS:" : "QuartzE:", byte_handler, restart_handler);
    p->variant = v;
    p->iplist_handle = p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    p->watchdog_handle = NULL_WATCHDOG;
    for (QUARTZE_WQUEUE *q : {&p->new_bus_queue, &p->new_inp_queue, &p->init_fnc_queue})
        q->head = q->count = 0;
    p->request_timer = p->request_timer_gtick = 0;
    p->response_timer = p->response_timer_gtick = 0;
    p->startup_timer = p->startup_timer_gtick = 0;
    p->holdoff_timer = p->holdoff_timer_gtick = 0;
    p->tx_cycle = 0;
    p->request_type = RQT_NULL;
    p->request_io = p->request_lvl = 0;
    __atomic_store_n(&p->level_defined, 0, __ATOMIC_RELEASE);
    p->take_event = FALSE;
    p->line_length = 0;
    p->line_skip = FALSE;
}

DWORD quartze_rx_message_process(QUARTZE_PORT *p, const char *text, WORD length) {
    const QUARTZE_VARIANT *v = p->variant;
    if (debug_channel_now() == p->link.port) {
        dbg_printf("\n%s[%02d]RX:", v->label, p->link.port);
        for (WORD i = 0; i < length; i++)
            if (text[i] >= 0x20 && text[i] < 0x7F)
                dbg_printf("%c", text[i]);
            else
                dbg_printf("[%02X]", static_cast<BYTE>(text[i]));
    }
    if (length < 2 || text[0] != '.')
        return 0;
    switch (text[1]) {
    case '#':
        if (length >= 4 && text[2] == '0' && text[3] == '1') {
            comled_update(p->link.comled_handle, 4000);
            return RXR_HBEAT | RXR_XPT_FOUND;
        }
        return 0;
    case 'U':
        p->holdoff_timer = QUARTZE_HOLDOFF_MS;
        exec_elapsed_time(&p->holdoff_timer_gtick);
        [[fallthrough]];
    case 'A': {
        DWORD bits = status_process(p, text + 2, static_cast<WORD>(length - 2));
        comled_update(p->link.comled_handle, 4000);
        return bits;
    }
    case 'E':
        dbg_printf("\n%s[%02d] error return", v->label, p->link.port);
        return RXR_ERRRXD;
    case 'R':
        if (length >= 4 && text[2] == 'A' && (text[3] == 'S' || text[3] == 'D')) {
            comled_update(p->link.comled_handle, 4000);
            BOOL output = text[3] == 'D';
            if (!name_update(p, text + 4, static_cast<WORD>(length - 4), output))
                return RXR_BADMSG;
            return (output ? RXR_DNAME : RXR_SNAME) | RXR_XPT_FOUND;
        }
        return 0;
    case 'P':
    case 'p':
        refresh_all_input_names(p);
        return 0;
    default:
        return 0;
    }
}

BOOL quartze_rx_byte(QUARTZE_PORT *p, BYTE ch) {
    if (ch == '\r' || ch == '\n') {
        BOOL skipped = p->line_skip;
        WORD length = p->line_length;
        p->line_length = 0;
        p->line_skip = FALSE;
        if (!skipped) {
            DWORD bits = quartze_rx_message_process(p, p->line, length);
            if (bits & RXR_ANYMSG)
                p->response_timer = 0;
        }
        return TRUE;
    }
    if (p->line_skip)
        return FALSE;
    if (p->line_length + 1u >= QUARTZE_MAXMSGLEN) {
        dbg_printf("\n%s-%d unexpectedly long message %d bytes ", "quartze_message_receive",
                   __LINE__, p->line_length + 1);
        p->line_length = 0;
        p->line_skip = TRUE;
        return TRUE; // what was held is dropped; the rest of the line is passed over
    }
    p->line[p->line_length++] = static_cast<char>(ch);
    return FALSE;
}

BOOL quartze_tx_request_check(QUARTZE_PORT *p) {
    const QUARTZE_VARIANT *v = p->variant;
    take_check(p);
    if (p->take_event) {
        p->take_event = FALSE;
        return TRUE;
    }
    reader_timer_run_down(&p->startup_timer, &p->startup_timer_gtick);
    if (p->holdoff_timer > 0) {
        p->holdoff_timer -= exec_elapsed_time(&p->holdoff_timer_gtick);
        if (p->holdoff_timer > 0) {
            p->response_timer = 0;
            exec_elapsed_time(&p->response_timer_gtick);
            return TRUE;
        }
        p->holdoff_timer = 0;
    }
    if (p->response_timer > 0) {
        p->response_timer -= exec_elapsed_time(&p->response_timer_gtick);
        if (p->response_timer <= 0) {
            p->response_timer = 0;
            p->link.task_state = TSKS_RESET;
            dbg_printf("\n%s[%02d] task reset %d ", v->label, p->link.port, __LINE__);
            return FALSE;
        }
    }
    WORD number = 0, level = 0;
    READER_EVENT e = {};
    if (reader_event_get(&p->cs_new_bus, &p->new_bus_queue, &e)) {
        if (io_number_and_level(p, e.index, TRUE, FALSE, &number, &level)) {
            request_send(p, RQT_OUTPUT, number, level);
            if (debug_channel_now() == p->link.port)
                dbg_printf("\n%s: query new bus %03d[%c] ", v->label, number, v->levels[level]);
        }
        return TRUE;
    }
    if (reader_event_get(&p->cs_new_bus, &p->new_inp_queue, &e)) {
        if (io_number_and_level(p, e.index, FALSE, FALSE, &number, &level)) {
            request_send(p, RQT_INPUT, number, level);
            if (debug_channel_now() == p->link.port)
                dbg_printf("\n%s: query new inp %03d[%c] ", v->label, number, v->levels[level]);
        }
        return TRUE;
    }
    if (p->request_timer > 0) {
        p->request_timer -= exec_elapsed_time(&p->request_timer_gtick);
        if (p->request_timer > 0)
            return TRUE;
    }
    BOOL output = (p->tx_cycle++ & 1) != 0;
    if (next_refresh(p, output, &number, &level))
        request_send(p, output ? RQT_OUTPUT : RQT_INPUT, number, level);
    p->request_timer = p->startup_timer > 0 ? QUARTZE_STARTUP_TXTIME : QUARTZE_TXTIME;
    exec_elapsed_time(&p->request_timer_gtick);
    return TRUE;
}

// ---- Row slots ----

BOOL quartze_init() {
    return variant_init(&quartze_variant);
}
BOOL nsbus_init() {
    return variant_init(&nsbus_variant);
}

BOOL quartze_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                   DEVIDX router_index, BOOL) {
    return variant_setup(&quartze_variant, address1, address2, format, router_index);
}
BOOL nsbus_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                 DEVIDX router_index, BOOL) {
    return variant_setup(&nsbus_variant, address1, address2, format, router_index);
}

BOOL quartze_remove(LPORT, DEVIDX router_index, BOOL) {
    return variant_remove(&quartze_variant, router_index);
}
BOOL nsbus_remove(LPORT, DEVIDX router_index, BOOL) {
    return variant_remove(&nsbus_variant, router_index);
}

BOOL quartze_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    return variant_init_fnc(&quartze_variant, router, index, event);
}
BOOL nsbus_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    return variant_init_fnc(&nsbus_variant, router, index, event);
}

DWORD quartze_task(USER_PTR index) {
    return variant_task(&quartze_variant, index);
}
DWORD nsbus_task(USER_PTR index) {
    return variant_task(&nsbus_variant, index);
}

void quartze_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *, int) {
    take_send(&quartze_variant, router, output, count, inputs, event);
}
void nsbus_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *, int) {
    take_send(&nsbus_variant, router, output, count, inputs, event);
}

void quartze_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_QUARTZE_PARAM || !text)
        return;
    struct OPTION {
        const char *name1, *name2;
        int32_t low;
        int32_t *value;
        const char *variable;
    };
    const OPTION options[] = {
        {"TxRespTMO", "tx_resp_tmo", 1, &quartze_settings.response_timeout, "_READVAR_EQX_RESPTMO"},
        {"StartupTime", "startup_time", 1, &quartze_settings.startup_timeout,
         "_READVAR_EQX_STRTMO"},
        {"RxLoopLimit", "rx_loop_limit", 256, &quartze_settings.receiver_loop_limit,
         "_READVAR_EQX_RXLIMIT"},
    };
    reader_options_walk(text, [&](const char *name, const char *value) {
        for (const OPTION &o : options) {
            if (strcasecmp(name, o.name1) != 0 && strcasecmp(name, o.name2) != 0)
                continue;
            char *end = nullptr;
            long v = strtol(value, &end, 10);
            // "Not 0" for the times: a negative time would never run out either.
            if (end != value && *end == 0 && v >= o.low && v <= 0x7FFFFFFF)
                __atomic_store_n(o.value, static_cast<int32_t>(v), __ATOMIC_RELEASE);
            glbvar_printf(o.variable, "%d", setting(o.value));
        }
    });
}

BOOL quartze_register() {
    COMM_HANDLERS h =
        reader_handlers(quartze_init, quartze_setup, quartze_remove, quartze_init_fnc);
    return comm_model_driver_register(RM_QUARTZE, h);
}

BOOL nsbus_register() {
    COMM_HANDLERS h = reader_handlers(nsbus_init, nsbus_setup, nsbus_remove, nsbus_init_fnc);
    return comm_model_driver_register(RM_NSBUS, h);
}
