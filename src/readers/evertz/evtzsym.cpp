// The Evertz Symphony reader: the four slots and their task on the shared TCP client link (port
// 23 always), the message reader (type, error code and quoted strings up to the ETX, read as
// the bytes arrive through the 512-byte ring), the one outstanding request with its reply
// time-out, the polling of the outputs, the router events and the takes. Owns the slot table.
#include "readers/evertz/evtzsym.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/tcpslot.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/snprintf.h"

EVTZSYM_PORT evtzsym_port_ctrl[MAX_EVTZSYM_PORT];

namespace {

constexpr WORD NULL_USER = 8;

CRITICAL_SECTION cs_evtzsym;
WORD evtzsymPortfreelist[MAX_EVTZSYM_PORT];
WORD evtzsymPorttop;
BOOL locks_made;

BOOL running(EVTZSYM_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

void message_restart(EVTZSYM_MESSAGE *m) {
    memset(m, 0, sizeof *m);
}

BOOL byte_handler(void *context, BYTE ch) {
    return evtzsym_rx_byte(static_cast<EVTZSYM_PORT *>(context), ch);
}

// The connection is gone: a message part way through is not joined to the next one's bytes.
void restart_handler(void *context) {
    message_restart(&static_cast<EVTZSYM_PORT *>(context)->rx);
}

const TCPSLOT_TABLE<EVTZSYM_PORT> slots = {
    .ctrl = evtzsym_port_ctrl,
    .count = MAX_EVTZSYM_PORT,
    .freelist = evtzsymPortfreelist,
    .top = &evtzsymPorttop,
    .cs = &cs_evtzsym,
    .rinfo_port = EVTZSYM_RINFO_PORT,
    .clear = evtzsym_port_clear,
};

EVTZSYM_PORT *record_of_router(MEMIDX router) {
    return tcpslot_of_router(slots, router);
}

TCPSLOT_LISTS lists_of(EVTZSYM_PORT *p) {
    return {NULL_USER, &p->ctrl_oplist_handle, &p->oplist_handle, nullptr, nullptr};
}

void no_slot_report(MEMIDX router, const char *what) {
    tcpslot_no_slot_report("EVTZSYM", router, what);
}

void port_setup(EVTZSYM_PORT *p) {
    tcpslot_register(&p->link, RM_EVTZSYM, lists_of(p));
}

void port_remove(EVTZSYM_PORT *p) {
    tcpslot_unregister(&p->link, lists_of(p));
    tcpslot_free(slots, p);
}

void message_send(EVTZSYM_PORT *p, const char *text) {
    if (debug_channel_now() == p->link.port)
        dbg_printf("\nQTZE[%02d]TX:%s", p->link.port, text);
    tcplink_send(&p->link, p->link.sock_current, reinterpret_cast<const BYTE *>(text),
                 static_cast<WORD>(strlen(text)));
}

void request_start(EVTZSYM_PORT *p, EVTZSYM_REQUEST type, MEMIDX output) {
    p->response_timer = EVTZSYM_RESPONSE_MS;
    exec_elapsed_time(&p->response_timer_gtick);
    p->request_type = type;
    p->request_io_index = output;
}

void request_end(EVTZSYM_PORT *p) {
    p->request_type = EVTZSYM_RQT_NULL;
    p->response_timer = 0;
}

// A name goes into a message between double quotes: one holding a quote or a control byte
// would end it early or break it.
BOOL name_sendable(const char *name) {
    for (const char *c = name; *c; c++)
        if (*c == '"' || static_cast<BYTE>(*c) < 0x20 || *c == 0x7F)
            return FALSE;
    return TRUE;
}

// A crosspoint from the router: the output of the destination name gets the source.
void status_process(EVTZSYM_PORT *p, const char *destination, const char *source) {
    MEMIDX router = p->link.router_index;
    ROUTER_KEPT output = reader_output_kept(router, destination, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    MEMIDX input = create_router_input(router, source, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    if (input == NULL_MEMIDX)
        return;
    router_control_output_update(p->link.port, router, output, 1, source, ROCC_NORMAL,
                                 EVTZSYM_TAKETIME, evtzsym_take_event);
}

void refused_report() {
    report_error(ERR_WARNING, "EvtzSym: message with a name of more than 80 characters refused");
}

// The whole message has come: acted on once, by its type.
DWORD message_act(EVTZSYM_PORT *p) {
    EVTZSYM_MESSAGE &m = p->rx;
    BOOL both = m.string_length[0] && m.string_length[1];
    switch (m.type) {
    case EVTZSYM_MTNTF:
        if (m.too_long)
            refused_report();
        else if (both)
            status_process(p, m.strings[0], m.strings[1]);
        return EVTZSYM_RX_NOTIFY;
    case EVTZSYM_MTERR:
        dbg_printf("\nEvtzSym: error %d response received ", m.error_code);
        request_end(p);
        return EVTZSYM_RX_ERROR;
    case EVTZSYM_MTOK: {
        EVTZSYM_REQUEST request = p->request_type;
        if (request == EVTZSYM_RQT_NULL) {
            dbg_printf("\nEvtzSym: unexpected message received");
            return 0;
        }
        // Ended first: a take that the crosspoint brings about is a request of its own.
        request_end(p);
        if (request == EVTZSYM_RQT_TAKE)
            return EVTZSYM_RX_TAKE_ACK;
        if (m.too_long)
            refused_report();
        else if (both)
            status_process(p, m.strings[0], m.strings[1]);
        return EVTZSYM_RX_STATUS;
    }
    default:
        return 0;
    }
}

void body_byte(EVTZSYM_MESSAGE &m, BYTE ch) {
    switch (m.state) {
    case EVTZSYM_PS_IDLE:
        if (ch == '(') {
            m.state = EVTZSYM_PS_PRM;
            m.error_code = 0;
        }
        break;
    case EVTZSYM_PS_PRM:
        if (ch >= '0' && ch <= '9')
            m.error_code = static_cast<WORD>(m.error_code * 10 + (ch - '0'));
        else if (ch == ')')
            m.state = EVTZSYM_PS_BODY;
        break;
    case EVTZSYM_PS_BODY:
        if (ch == '{') {
            m.state = EVTZSYM_PS_TEXT;
            m.string_number = 0;
            m.in_string = FALSE;
        }
        break;
    case EVTZSYM_PS_TEXT:
        if (ch == '"') {
            if (m.in_string)
                m.string_number++;
            m.in_string = !m.in_string;
        } else if (m.in_string && m.string_number < EVTZSYM_STRINGS) {
            // Strings beyond the eighth carry nothing the reader uses.
            WORD &length = m.string_length[m.string_number];
            if (length < EVTZSYM_STRING_MAX)
                m.strings[m.string_number][length++] = static_cast<char>(ch);
            else
                m.too_long = TRUE;
        }
        break;
    }
}

// The type from the first two (for "ERR" three) bytes.
void head_byte(EVTZSYM_MESSAGE &m, BYTE ch) {
    m.head[m.head_count++] = ch;
    if (m.head_count == 2) {
        if (m.head[0] == 'O' && m.head[1] == 'K')
            m.type = EVTZSYM_MTOK;
        else if (m.head[0] == 'N' && m.head[1] == 'T')
            m.type = EVTZSYM_MTNTF;
        else if (m.head[0] == 'E' && m.head[1] == 'R')
            return; // one more
        else
            m.type = EVTZSYM_MTUNK;
        m.typed = TRUE;
    } else if (m.head_count == 3) {
        m.type = ch == 'R' ? EVTZSYM_MTERR : EVTZSYM_MTUNK;
        m.typed = TRUE;
    }
    // A message of unknown type carries nothing the reader uses: passed over to its ETX.
    if (m.typed && m.type == EVTZSYM_MTUNK)
        m.skip = TRUE;
}

void take_check(EVTZSYM_PORT *p) {
    // Every changed controlled output is looked at, but one take at a time is outstanding: the
    // walk stops at the first one sent, the rest keep their change for the next pass.
    reader_take_walk(p->link.port, p->link.router_index, p->ctrl_oplist_handle, ROCC_NORMAL,
                     EVTZSYM_TAKETIME, evtzsym_take_event, [p] { return p->take_event; });
}

// The reply may have come while this task was kept from running after its last look at the
// link, and be waiting there unread: the request is overdue only when a look now finds no reply.
BOOL reply_found(EVTZSYM_PORT *p) {
    return tcplink_answer_found(
        &p->link, [p] { return p->request_type != EVTZSYM_RQT_NULL; }, [p] { return running(p); },
        __LINE__);
}

BOOL message_pending(EVTZSYM_PORT *p) {
    return p->link.rx.bytes_in_buffer > 0 || p->rx.bytes > 0;
}

void normal_pass(EVTZSYM_PORT *p) {
    READER_EVENT e = {};
    if (reader_event_get(&p->cs_new_bus, &p->init_fnc_queue, &e))
        reader_event_put(&p->cs_new_bus, &p->new_bus_queue, e, "evtzsym new output queue full");
    if (!evtzsym_tx_request_check(p))
        return;
    // A message that never ends holds the pass no longer than this; its bytes are kept.
    DWORD start = read_timer_tick();
    while (running(p)) {
        DWORD bits = tcplink_receive(&p->link, 250, __LINE__);
        if (read_timer_tick() - start >= EVTZSYM_PASS_RX_MS)
            break;
        if (!(bits & TCPLINK_RX_REMAINING) && !message_pending(p))
            break;
    }
}

// Messages the router sends before the first request, each window of the drain ending one.
void drain(EVTZSYM_PORT *p) {
    for (int passes = 0; passes < 1024 && running(p); passes++) {
        p->rx_bits = 0;
        DWORD bits = tcplink_receive(&p->link, 3000, __LINE__);
        if (!(bits & TCPLINK_RX_MESSAGE) || !(p->rx_bits & 0x7E))
            break;
    }
}

void start_task(EVTZSYM_PORT *p) {
    reader_task_start(&p->task_no, &p->run, evtzsym_task, reader_task_stack(10000), p->link.port,
                      0);
}

} // namespace

void evtzsym_port_clear(EVTZSYM_PORT *p, WORD slot) {
    tcpslot_clear(p, slot, "EVSY", p->ring, EVTZSYM_RXBUFLEN, EVTZSYM_TCPIP_PORT,
                  "evtzsym:", byte_handler, restart_handler);
    p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    for (EVTZSYM_WQUEUE *q : {&p->new_bus_queue, &p->init_fnc_queue})
        q->head = q->count = 0;
    p->transmit_timer = p->transmit_timer_gtick = 0;
    p->response_timer = p->response_timer_gtick = 0;
    p->tx_cycle = 0;
    p->request_type = EVTZSYM_RQT_NULL;
    p->request_io_index = NULL_MEMIDX;
    p->take_event = FALSE;
    message_restart(&p->rx);
    p->rx_bits = 0;
}

BOOL evtzsym_rx_byte(EVTZSYM_PORT *p, BYTE ch) {
    EVTZSYM_MESSAGE &m = p->rx;
    if (ch == EVTZSYM_ETX) {
        if (debug_channel_now() == p->link.port)
            dbg_printf("\nEVSY[%02d]RX: type %d, %d strings", p->link.port, m.type,
                       m.string_number);
        p->rx_bits = m.overflow || !m.typed ? 0 : message_act(p);
        message_restart(&m);
        return TRUE;
    }
    if (m.overflow)
        return FALSE;
    if (++m.bytes >= EVTZSYM_MESSAGE_MAX) {
        // The bytes held are let go and the rest passed over: no message of the router is that
        // long, and its ETX is where the next one begins.
        report_error(ERR_WARNING, "EvtzSym: Rx buffer overflow");
        m.overflow = TRUE;
        return TRUE;
    }
    if (m.skip)
        return FALSE;
    if (!m.typed)
        head_byte(m, ch);
    else
        body_byte(m, ch);
    return FALSE;
}

BOOL evtzsym_tx_request_check(EVTZSYM_PORT *p) {
    // While a request is outstanding only its reply time-out runs: the reply is received in the
    // rest of the pass.
    if (p->request_type != EVTZSYM_RQT_NULL) {
        p->response_timer -= exec_elapsed_time(&p->response_timer_gtick);
        if (debug_channel_now() == p->link.port)
            dbg_printf("\nQTZE[%d] rxtim=%d ", p->link.port, p->response_timer);
        if (p->response_timer <= 0 && !reply_found(p)) {
            request_end(p);
            p->link.task_state = TSKS_RESET;
            dbg_printf("\nQTZE task reset %d ", __LINE__);
            return FALSE;
        }
        return TRUE;
    }
    take_check(p);
    if (p->take_event) {
        p->take_event = FALSE;
        return TRUE;
    }
    MEMIDX router = p->link.router_index;
    MEMIDX output = NULL_MEMIDX;
    READER_EVENT e = {};
    if (reader_event_get(&p->cs_new_bus, &p->new_bus_queue, &e)) {
        output = e.index;
        p->transmit_timer = EVTZSYM_TXTIME;
        exec_elapsed_time(&p->transmit_timer_gtick);
    } else if (p->transmit_timer > 0) {
        p->transmit_timer -= exec_elapsed_time(&p->transmit_timer_gtick);
        if (p->transmit_timer <= 0) {
            output = router_output_next(p->oplist_handle, router);
            p->transmit_timer = EVTZSYM_TXTIME;
            exec_elapsed_time(&p->transmit_timer_gtick);
        }
    }
    if (output == NULL_MEMIDX)
        return TRUE;
    char name[IO_NAME_SIZE] = "";
    if (!get_router_output_name(router, name, sizeof name, NT_SECONDARY, output))
        return TRUE;
    if (!name_sendable(name)) {
        report_error(ERR_WARNING, "EvtzSym: output name with a quote or control byte not polled");
        return TRUE;
    }
    char text[IO_NAME_SIZE + 24];
    MySnprintf(text, sizeof text, "DI() { dst = \"%s\" }", name);
    message_send(p, text);
    request_start(p, EVTZSYM_RQT_STATUS, output);
    return TRUE;
}

// ---- Row slots ----

BOOL evtzsym_init() {
    tcpslot_init(slots, &locks_made);
    return TRUE;
}

BOOL evtzsym_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *, WORD,
                   DEVIDX router_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    tcpslot_setup(
        slots, router, address1, address2, "EVTZSYM", "no slot free",
        [&](EVTZSYM_PORT *q) { get_router_name(q->router_name, sizeof q->router_name, router); },
        start_task);
    return TRUE;
}

BOOL evtzsym_remove(LPORT, DEVIDX router_index, BOOL) {
    tcpslot_remove(slots, static_cast<MEMIDX>(router_index), "EVTZSYM", port_remove);
    return TRUE;
}

BOOL evtzsym_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE)
        return FALSE;
    return tcpslot_event_put(slots, "EVTZSYM", router, &EVTZSYM_PORT::init_fnc_queue,
                             {index, event}, "evtzsym router event queue full");
}

DWORD evtzsym_task(USER_PTR arg) {
    EVTZSYM_PORT *p = tcpslot_task_slot(evtzsym_port_ctrl, MAX_EVTZSYM_PORT, arg, ERR_FATAL,
                                        "evtzsym task: slot out of range");
    if (!p)
        return 0;
    cfg_setup_wait();
    tcpslot_task_ready(p);
    tcpslot_task_passes(
        p, port_setup,
        [](EVTZSYM_PORT *r) {
            dbg_printf("\nevtzsym task reset ");
            r->tx_cycle = 0;
            request_end(r);
            if (tcplink_reset_step(&r->link)) {
                drain(r);
                r->link.task_state = TSKS_NORMAL;
            }
        },
        normal_pass);
    tcpslot_task_end(p, "evtzsym", port_remove);
}

void evtzsym_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *, int) {
    dbg_printf("\nEvtzSym take evt=%d opidx=%d ipidx=%d", event, output,
               count && inputs ? inputs[0] : NULL_MEMIDX);
    EVTZSYM_PORT *p = record_of_router(router);
    if (!p) {
        no_slot_report(router, "a take");
        return;
    }
    if (count == 0 || !inputs)
        return;
    char destination[IO_NAME_SIZE] = "", source[IO_NAME_SIZE] = "";
    if (!get_router_output_name(router, destination, sizeof destination, NT_SECONDARY, output) ||
        !get_router_input_name(router, source, sizeof source, NT_SECONDARY, inputs[0]))
        return;
    if (!name_sendable(destination) || !name_sendable(source)) {
        report_error(ERR_WARNING, "EvtzSym: take with a quote or control byte in a name not sent");
        return;
    }
    char text[2 * IO_NAME_SIZE + 32];
    MySnprintf(text, sizeof text, "RT() { dst = \"%s\" src = \"%s\" }", destination, source);
    message_send(p, text);
    request_start(p, EVTZSYM_RQT_TAKE, output);
    p->transmit_timer = EVTZSYM_TXTIME;
    exec_elapsed_time(&p->transmit_timer_gtick);
    p->take_event = TRUE;
}

BOOL evtzsym_register() {
    COMM_HANDLERS h =
        reader_handlers(evtzsym_init, evtzsym_setup, evtzsym_remove, evtzsym_init_fnc);
    return comm_model_driver_register(RM_EVTZSYM, h);
}
