// The Blackmagic Videohub reader: the four slots and their task on the shared TCP client link,
// the line parser of the Videohub's blocks (routing, input labels, output labels, the rest
// passed over), read in place in the 4096-byte ring, the requests for new outputs and inputs
// and the refresh cycle, the router events and the takes. Owns the slot table and its free list.
#include "readers/routers/videohub.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/handlers.h"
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
#include "util/snprintf.h"
#include "var/named.h"

BMVH_PORT bmvhe_port_ctrl[MAX_BMVH_PORT];

namespace {

constexpr WORD NULL_USER = 8;

CRITICAL_SECTION cs_bmvhe;
WORD bmvhePortfreelist[MAX_BMVH_PORT];
WORD bmvhePorttop;
BOOL locks_made;

const BYTE HEADER_ROUTING[] = "VIDEO OUTPUT ROUTING:\n";
const BYTE HEADER_INPUT_LABELS[] = "INPUT LABELS:\n";
const BYTE HEADER_OUTPUT_LABELS[] = "OUTPUT LABELS:\n";

BOOL running(BMVH_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL byte_handler(void *context, BYTE ch) {
    return bmvhe_rx_byte(static_cast<BMVH_PORT *>(context), ch);
}

// The connection is gone: a block part way through is not continued by the next one's lines.
void restart_handler(void *context) {
    BMVH_PORT *p = static_cast<BMVH_PORT *>(context);
    p->rx_state = BMVHE_RXS_SOM;
    p->line_skip = FALSE;
}

const TCPSLOT_TABLE<BMVH_PORT> slots = {
    .ctrl = bmvhe_port_ctrl,
    .count = MAX_BMVH_PORT,
    .freelist = bmvhePortfreelist,
    .top = &bmvhePorttop,
    .cs = &cs_bmvhe,
    .rinfo_port = BMVHE_RINFO_PORT,
    .clear = bmvhe_port_clear,
};

BMVH_PORT *record_of_router(MEMIDX router) {
    return tcpslot_of_router(slots, router);
}

TCPSLOT_LISTS lists_of(BMVH_PORT *p) {
    return {NULL_USER, &p->ctrl_oplist_handle, &p->oplist_handle, &p->iplist_handle, nullptr};
}

void no_slot_report(MEMIDX router, const char *what) {
    tcpslot_no_slot_report("BMVHE", router, what);
}

// The per-pass registrations, each while still missing.
void port_setup(BMVH_PORT *p) {
    tcpslot_register(&p->link, RM_BMVHE, lists_of(p));
}

// Run by the task as it ends (or by removal when there never was a task): every registration
// given back, the queues emptied, the slot free again.
void port_remove(BMVH_PORT *p) {
    tcpslot_unregister(&p->link, lists_of(p));
    tcpslot_free(slots, p);
}

// The Videohub's port number + 1 of an output or input, from its name, cached in its driver
// words 0-2 (every one is level 1). warn: a refused one is reported (once, when it is asked
// for after its creation).
BOOL io_number(BMVH_PORT *p, MEMIDX index, BOOL output, BOOL warn, WORD *number) {
    const READER_IO_WORDS io = {index, output};
    if (io.get(0)) {
        *number = io.get(1);
        return TRUE;
    }
    char level[40] = "";
    WORD n = 0;
    BOOL ok = output
                  ? get_router_numeric_output_and_levelname(p->link.router_index, index,
                                                            NT_SECONDARY, &n, level, sizeof level)
                  : get_router_numeric_input_and_levelname(p->link.router_index, index,
                                                           NT_SECONDARY, &n, level, sizeof level);
    if (!ok) {
        if (warn)
            report_error(ERR_WARNING, "bmvh bus non-numeric or missing level");
        return FALSE;
    }
    *number = n;
    io.set(1, n);
    io.set(2, 1);
    io.set(0, 1);
    return TRUE;
}

void message_send(BMVH_PORT *p, const char *text) {
    WORD socket = p->link.sock_current;
    if (debug_channel_now() == p->link.port) {
        dbg_printf("\nBMVHE[%02d]TX:", p->link.port);
        for (const char *c = text; *c; c++)
            if (*c >= 0x20 && *c < 0x7F)
                dbg_printf("%c", *c);
            else
                dbg_printf("[%02x]", static_cast<BYTE>(*c));
    }
    tcplink_send(&p->link, socket, reinterpret_cast<const BYTE *>(text),
                 static_cast<WORD>(strlen(text)));
}

void response_start(BMVH_PORT *p) {
    p->response_timer = BMVHE_RESPONSE_MS;
    exec_elapsed_time(&p->response_timer_gtick);
}

void request_send(BMVH_PORT *p, const char *text, BMVHE_REQUEST type, WORD number) {
    message_send(p, text);
    response_start(p);
    p->request_type = type;
    p->request_io = number;
}

// The next output of the refresh cycle with a usable number, from the list's cursor on;
// FALSE when the router has none.
BOOL next_refresh(BMVH_PORT *p, WORD *number) {
    MEMIDX router = p->link.router_index;
    MEMIDX first = NULL_MEMIDX;
    for (int tries = 0; tries < 0x10000; tries++) {
        MEMIDX o = router_output_next(p->oplist_handle, router);
        if (o == NULL_MEMIDX || o == first)
            break;
        if (first == NULL_MEMIDX)
            first = o;
        if (io_number(p, o, TRUE, FALSE, number))
            return TRUE;
    }
    if (first == NULL_MEMIDX)
        report_error(ERR_INFO, "No dest defined on BMVH port");
    return FALSE;
}

void init_fnc_check(BMVH_PORT *p) {
    READER_EVENT e = {};
    if (!reader_event_get(&p->cs_new_bus, &p->init_fnc_queue, &e))
        return;
    reader_event_put(&p->cs_new_bus,
                     e.event == OUTEVT_CREATE ? &p->new_bus_queue : &p->new_inp_queue, e,
                     "bmvh new I/O queue full");
}

// A run of decimal digits from at, before end: its value, saturated at 0x10000.
DWORD digit_run(const TCPLINK_RXBUF *ring, DWORD start, WORD *at, WORD end) {
    DWORD value = 0;
    while (*at < end && isdigit(rb_byte(ring, start + *at))) {
        value = value * 10 + static_cast<DWORD>(rb_byte(ring, start + *at) - '0');
        if (value > 0xFFFF)
            value = 0x10000;
        (*at)++;
    }
    return value;
}

void io_name(char *name, size_t size, DWORD port) {
    MySnprintf(name, size, "%03u[1]", static_cast<unsigned>(port + 1));
}

// "output input": both numbers must be there; a line without them changes nothing.
DWORD routing_line(BMVH_PORT *p, DWORD start, WORD end) {
    const TCPLINK_RXBUF *ring = &p->link.rx;
    WORD at = 0;
    while (at < end && !isdigit(rb_byte(ring, start + at)))
        at++;
    WORD from = at;
    DWORD output = digit_run(ring, start, &at, end);
    if (at == from)
        return 0;
    while (at < end && !isdigit(rb_byte(ring, start + at)))
        at++;
    from = at;
    DWORD input = digit_run(ring, start, &at, end);
    if (at == from)
        return 0;
    MEMIDX router = p->link.router_index;
    // Port 65535 and up cannot be named (and no Videohub has them): the line is read, no more.
    if (output < 0xFFFF && input < 0xFFFF) {
        char output_name[16], input_name[16];
        io_name(output_name, sizeof output_name, output);
        io_name(input_name, sizeof input_name, input);
        ROUTER_KEPT o = reader_output_kept(router, output_name, NT_SECONDARY);
        if (o.index != NULL_MEMIDX)
            router_control_output_update(p->link.port, router, o, 1, input_name, ROCC_NORMAL,
                                         BMVHE_TAKETIME, bmvhe_take_event);
        if (debug_channel_now() == p->link.port)
            dbg_printf("\nBMVHE[%d] stsupd %s,%s parsed:%d ", p->link.port, output_name, input_name,
                       at);
    }
    if (p->request_type == BMVHE_RQT_OUTPUT && p->request_io == output + 1) {
        p->request_type = BMVHE_RQT_NULL;
        p->request_timer = BMVHE_TXTIME;
        exec_elapsed_time(&p->request_timer_gtick);
        p->response_timer = 0;
        exec_elapsed_time(&p->response_timer_gtick);
    }
    return BMVHE_RX_ROUTING;
}

// "number label": the label, its first 19 characters without trailing spaces, for both the
// short and the long label of the input (output) of that number.
DWORD label_line(BMVH_PORT *p, DWORD start, WORD end, BOOL output) {
    const TCPLINK_RXBUF *ring = &p->link.rx;
    WORD at = 0;
    DWORD number = digit_run(ring, start, &at, end);
    while (at < end && rb_byte(ring, start + at) == ' ')
        at++;
    if (at >= end)
        return BMVHE_RX_NO_CHANGE;
    char label[BMVHE_LABEL_MAX + 1];
    WORD length = 0;
    while (at < end && length < BMVHE_LABEL_MAX)
        label[length++] = static_cast<char>(rb_byte(ring, start + at++));
    while (length > 0 && label[length - 1] == ' ')
        length--;
    if (length == 0)
        return BMVHE_RX_NO_CHANGE;
    label[length] = 0;
    DWORD applied = output ? BMVHE_RX_OUTPUT_LABEL : BMVHE_RX_INPUT_LABEL;
    if (number >= 0xFFFF)
        return applied;
    char name[16];
    io_name(name, sizeof name, number);
    MEMIDX router = p->link.router_index;
    if (output) {
        const ROUTER_KEPT o = reader_output_kept(router, name, NT_SECONDARY);
        if (o.index == NULL_MEMIDX)
            return applied;
        reader_output_label(router, o, label, length, label, length, reader_tell::written);
    } else {
        const ROUTER_KEPT i = reader_input_kept(router, name, NT_SECONDARY);
        if (i.index == NULL_MEMIDX)
            return applied;
        reader_input_label(router, i, label, length, label, length, reader_tell::written);
    }
    return applied;
}

BOOL line_is(const TCPLINK_RXBUF *ring, DWORD start, WORD length, const BYTE *header,
             WORD header_length) {
    return length == header_length && rb_memcmp(ring, start, header, header_length) == 0;
}

// The answer may have come while this task was kept from running after its last look at the
// link, and be waiting there unread: the request is overdue only when a look now finds no line
// answering it.
BOOL answer_found(BMVH_PORT *p) {
    p->response_timer = 1; // still waiting: a line that answers the request clears it
    BOOL found = tcplink_answer_found(
        &p->link, [p] { return p->response_timer > 0; }, [p] { return running(p); }, __LINE__);
    p->response_timer = 0;
    return found;
}

void take_check(BMVH_PORT *p) {
    MEMIDX router = p->link.router_index;
    ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
    if (output.index != NULL_MEMIDX)
        router_control_output_update(p->link.port, router, output, 0, nullptr, ROCC_NORMAL,
                                     BMVHE_TAKETIME, bmvhe_take_event);
}

// Receive passes while lines or a part of one are held, at most BMVHE_PASS_RX_MS in all: a line
// that never ends holds the pass no longer, and its bytes stay in the ring for the next.
void receive_phase(BMVH_PORT *p, WORD window, DWORD limit, BOOL any_line) {
    DWORD start = read_timer_tick();
    while (running(p)) {
        DWORD bits = tcplink_receive(&p->link, window, __LINE__);
        if (read_timer_tick() - start >= limit)
            break;
        if (any_line ? !(bits & (TCPLINK_RX_ENDED | TCPLINK_RX_REMAINING))
                     : p->link.rx.bytes_in_buffer == 0)
            break;
    }
}

void normal_pass(BMVH_PORT *p) {
    init_fnc_check(p);
    if (bmvhe_tx_request_check(p))
        receive_phase(p, 250, BMVHE_PASS_RX_MS, FALSE);
}

void start_task(BMVH_PORT *p) {
    reader_task_start(&p->task_no, &p->run, bmvhe_task, reader_task_stack(10000), p->link.port, 0);
}

// Ports: from the format text; only when it gives none, the router's port variables.
void ports_of(BMVH_PORT *p, const char *format) {
    static const char *const variables[2] = {"_BMVHP1:%s", "_BMVHP2:%s"};
    tcpslot_ports_of(&p->link, format, p->router_name, variables, TRUE);
}

} // namespace

void bmvhe_port_clear(BMVH_PORT *p, WORD slot) {
    tcpslot_clear(p, slot, "BMVHE", p->ring, BMVHE_RXBUFLEN, BMVHE_TCPIP_PORT, nullptr,
                  byte_handler, restart_handler);
    p->iplist_handle = p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    for (BMVH_WQUEUE *q : {&p->new_bus_queue, &p->new_inp_queue, &p->init_fnc_queue})
        q->head = q->count = 0;
    p->request_timer = p->request_timer_gtick = 0;
    p->response_timer = p->response_timer_gtick = 0;
    p->tx_cycle = 0;
    p->request_type = BMVHE_RQT_NULL;
    p->request_io = 0;
    p->take_event = FALSE;
    p->rx_state = BMVHE_RXS_SOM;
    p->line_skip = FALSE;
}

BOOL bmvhe_rx_byte(BMVH_PORT *p, BYTE ch) {
    TCPLINK_RXBUF &r = p->link.rx;
    if (ch == '\r' || ch == '\n') {
        if (p->line_skip) {
            p->line_skip = FALSE;
            return TRUE;
        }
        DWORD bits = bmvhe_rx_message_process(p, r.get1, static_cast<WORD>(r.message_length));
        if ((bits & BMVHE_RX_STATUS) && p->response_timer > 0)
            p->response_timer = 0;
        return TRUE;
    }
    if (r.message_length <= BMVHE_LINE_MAX)
        return FALSE;
    // What is held of the line is let go and the rest of it passed over: a Videohub sends no
    // line that long, and its end is where the next line begins.
    if (!p->line_skip) {
        dbg_printf("\nQrtzEMsgRx1Err:lin=%d buflen=%d put=%d get=%d bytes=%d msglen=%d ", __LINE__,
                   r.size, r.put, r.get1, r.bytes_in_buffer, static_cast<int>(r.message_length));
        report_error(ERR_WARNING, "Buffer Overflow");
        p->line_skip = TRUE;
    }
    return TRUE;
}

DWORD bmvhe_rx_message_process(BMVH_PORT *p, DWORD start, WORD length) {
    const TCPLINK_RXBUF *ring = &p->link.rx;
    if (debug_channel_now() == p->link.port) {
        dbg_printf("\nBMVHE[%02d]RX:", p->link.port);
        for (WORD i = 0; i < length; i++) {
            BYTE b = rb_byte(ring, start + i);
            if (b >= 0x20 && b < 0x7F)
                dbg_printf("%c", b);
            else
                dbg_printf("[%02X]", b);
        }
    }
    if (length == 0)
        return 0;
    BOOL empty = length == 1 && rb_byte(ring, start) == '\n';
    // The line without its terminator.
    WORD end = static_cast<WORD>(length - 1);
    DWORD bits = 0;
    switch (p->rx_state) {
    case BMVHE_RXS_SOM:
        if (line_is(ring, start, length, HEADER_ROUTING, sizeof HEADER_ROUTING - 1))
            p->rx_state = BMVHE_RXS_VOR_LINE;
        else if (line_is(ring, start, length, HEADER_INPUT_LABELS, sizeof HEADER_INPUT_LABELS - 1))
            p->rx_state = BMVHE_RXS_IL_LINE;
        else if (line_is(ring, start, length, HEADER_OUTPUT_LABELS,
                         sizeof HEADER_OUTPUT_LABELS - 1))
            p->rx_state = BMVHE_RXS_OL_LINE;
        else if (!empty)
            p->rx_state = BMVHE_RXS_EOM;
        break;
    case BMVHE_RXS_VOR_LINE:
        if (empty) {
            p->rx_state = BMVHE_RXS_SOM;
            break;
        }
        bits = routing_line(p, start, end);
        comled_update(p->link.comled_handle, 4000);
        break;
    case BMVHE_RXS_IL_LINE:
    case BMVHE_RXS_OL_LINE:
        if (empty) {
            p->rx_state = BMVHE_RXS_SOM;
            break;
        }
        bits = label_line(p, start, end, p->rx_state == BMVHE_RXS_OL_LINE);
        comled_update(p->link.comled_handle, 4000);
        break;
    default:
        if (empty)
            p->rx_state = BMVHE_RXS_SOM;
        break;
    }
    return bits;
}

BOOL bmvhe_tx_request_check(BMVH_PORT *p) {
    take_check(p);
    if (p->take_event) {
        p->take_event = FALSE;
        return TRUE;
    }
    if (p->response_timer > 0) {
        p->response_timer -= exec_elapsed_time(&p->response_timer_gtick);
        if (debug_channel_now() == p->link.port)
            dbg_printf("\nBMVHE[%d] rxtim=%d ", p->link.port, p->response_timer);
        if (p->response_timer <= 0 && !answer_found(p)) {
            p->link.task_state = TSKS_RESET;
            dbg_printf("\nBMVHE task reset %d ", __LINE__);
            return FALSE;
        }
    }
    WORD number = 0;
    READER_EVENT e = {};
    if (reader_event_get(&p->cs_new_bus, &p->new_bus_queue, &e)) {
        if (io_number(p, e.index, TRUE, TRUE, &number)) {
            request_send(p, "VIDEO OUTPUT ROUTING:\n\n", BMVHE_RQT_OUTPUT, number);
            if (debug_channel_now() == p->link.port)
                dbg_printf("\nBMVHE: query new bus %03d[1] ", number);
        }
        return TRUE;
    }
    if (reader_event_get(&p->cs_new_bus, &p->new_inp_queue, &e)) {
        if (io_number(p, e.index, FALSE, TRUE, &number)) {
            request_send(p, "INPUT LABELS:\n\n", BMVHE_RQT_INPUT, number);
            if (debug_channel_now() == p->link.port)
                dbg_printf("\nBMVHE: query new inp %03d[1] ", number);
        }
        return TRUE;
    }
    if (p->request_timer > 0) {
        p->request_timer -= exec_elapsed_time(&p->request_timer_gtick);
        if (p->request_timer > 0)
            return TRUE;
        if (++p->tx_cycle & 1) {
            if (next_refresh(p, &number))
                request_send(p, "VIDEO OUTPUT ROUTING:\n\n", BMVHE_RQT_OUTPUT, number);
        } else {
            request_send(p, "OUTPUT LABELS:\n\n", BMVHE_RQT_NULL, 0);
        }
    }
    p->request_timer = BMVHE_TXTIME;
    exec_elapsed_time(&p->request_timer_gtick);
    return TRUE;
}

// ---- Row slots ----

BOOL bmvhe_init() {
    tcpslot_init(slots, &locks_made);
    return TRUE;
}

BOOL bmvhe_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                 DEVIDX router_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    tcpslot_setup(
        slots, router, address1, address2, "BMVHE", "no slot free",
        [&](BMVH_PORT *q) {
            get_router_name(q->router_name, sizeof q->router_name, router);
            ports_of(q, format);
        },
        start_task);
    return TRUE;
}

BOOL bmvhe_remove(LPORT, DEVIDX router_index, BOOL) {
    tcpslot_remove(slots, static_cast<MEMIDX>(router_index), "BMVHE", port_remove);
    return TRUE;
}

BOOL bmvhe_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    return tcpslot_event_put(slots, "BMVHE", router, &BMVH_PORT::init_fnc_queue, {index, event},
                             "bmvh router event queue full");
}

DWORD bmvhe_task(USER_PTR arg) {
    BMVH_PORT *p = tcpslot_task_slot(bmvhe_port_ctrl, MAX_BMVH_PORT, arg, ERR_FATAL,
                                     "bmvhe task: slot out of range");
    if (!p)
        return 0;
    cfg_setup_wait();
    tcpslot_task_ready(p);
    p->rx_state = BMVHE_RXS_SOM;
    tcpslot_task_passes(
        p, port_setup,
        [](BMVH_PORT *r) {
            dbg_printf("\nBMVHEe task reset ");
            r->tx_cycle = 0;
            if (tcplink_reset_step(&r->link)) {
                // What the Videohub sends on connection is taken in before the first request.
                receive_phase(r, 50, BMVHE_PASS_RX_MS, TRUE);
                r->link.task_state = TSKS_NORMAL;
            }
        },
        normal_pass);
    tcpslot_task_end(p, "bmvhe", port_remove);
}

void bmvhe_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *, int) {
    BMVH_PORT *p = record_of_router(router);
    if (!p) {
        no_slot_report(router, "a take");
        return;
    }
    if (debug_channel_now() == p->link.port)
        dbg_printf("\nBMVHE take evt=%d opidx=%d ipidx=%d", event, output,
                   count && inputs ? inputs[0] : NULL_MEMIDX);
    if (count == 0 || !inputs)
        return;
    WORD destination = 0, source = 0;
    char level[10] = "";
    if (!get_router_numeric_output_and_levelname(router, output, NT_SECONDARY, &destination, level,
                                                 sizeof level) ||
        !get_router_numeric_input_and_levelname(router, inputs[0], NT_SECONDARY, &source, level,
                                                sizeof level) ||
        destination == 0 || source == 0)
        return;
    char text[48];
    MySnprintf(text, sizeof text, "VIDEO OUTPUT ROUTING:\n%d %d\n\n", destination - 1, source - 1);
    message_send(p, text);
    p->take_event = TRUE;
    response_start(p);
    p->request_timer = BMVHE_TXTIME;
    exec_elapsed_time(&p->request_timer_gtick);
}

BOOL bmvhe_register() {
    COMM_HANDLERS h = reader_handlers(bmvhe_init, bmvhe_setup, bmvhe_remove, bmvhe_init_fnc);
    return comm_model_driver_register(RM_BMVHE, h);
}
