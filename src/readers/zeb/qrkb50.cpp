// Resource panel reader (row 42): the byte callback frames the panel's messages
// ("%<dest>D%C<field>%C<field>...%Z") into a ring of eight message slots, and the port task
// makes output "%03d[f]" of the panel's router select input "<field>[f]" for each field the
// message carried. Four panels, one per serial port.
#include "readers/zeb/qrkb50.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serrecord.h"
#include "readers/serring.h"
#include "readers/serslot.h"
#include "readers/sertask.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "util/snprintf.h"

using namespace qrkb50;

BYTE qrkb50_event[MAX_QRKB50_EVENT];

namespace {

constexpr int32_t LINK_REGISTER_MS = 4000;
constexpr int32_t LINK_ONLINE_MS = 15000;
constexpr DWORD PEND_MS = 250;
constexpr int32_t DEST_MAX = 0xFFFF;

// Diagnostic counters.
constexpr WORD EVT_INTERRUPT = 0, EVT_BYTE = 1, EVT_RXERROR = 2, EVT_MESSAGE = 3, EVT_FULL = 4,
               EVT_NO_DEST = 5, EVT_APPLIED = 6;

QRKB50_PORT qrkb50_port[MAX_QRKB50_PORT];
WORD qrkb50_port_lookup[QRKB50_LPORTS]; // record of each logical port; atomic access
WORD qrkb50portfreelist[MAX_QRKB50_PORT];
WORD qrkb50porttop = 0;
BOOL made = FALSE;
const SERSLOT_TABLE<QRKB50_PORT> records = {qrkb50_port,
                                            MAX_QRKB50_PORT,
                                            qrkb50portfreelist,
                                            &qrkb50porttop,
                                            qrkb50_port_lookup,
                                            QRKB50_LPORTS,
                                            RM_QRKB50,
                                            &QRKB50_PORT::router_index,
                                            qrkb50_port_clear,
                                            "QRKB50",
                                            "attempt to assign multiple qrkb50's on one port",
                                            "no port record free",
                                            FALSE};

void count(WORD counter) {
    if (counter < MAX_QRKB50_EVENT)
        __atomic_fetch_add(&qrkb50_event[counter], 1, __ATOMIC_RELAXED);
}

BOOL running(const QRKB50_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

DWORD get_of(const QRKB50_PORT *p) {
    return __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE);
}

QRKB50_RXBUFFER &open_slot(QRKB50_PORT *p) {
    return p->_rx_buf[p->_rx_put1 % QRKB50_RING];
}

void field_store(QRKB50_PORT *p, BYTE c) {
    QRKB50_RXBUFFER &m = open_slot(p);
    if (p->_rx_field >= MAX_FIELD)
        return; // fields past the eighth have no output
    if (p->_rx_upcount >= MAX_FIELD_LENGTH - 1) {
        // Cut, the field would name another input: refused when the message is applied.
        m.too_long |= static_cast<BYTE>(1u << p->_rx_field);
        return;
    }
    m.field[p->_rx_field][p->_rx_upcount++] = static_cast<char>(c);
}

void field_end(QRKB50_PORT *p) {
    QRKB50_RXBUFFER &m = open_slot(p);
    if (p->_rx_field < MAX_FIELD) {
        int32_t end = p->_rx_lastspace < MAX_FIELD_LENGTH ? p->_rx_lastspace : p->_rx_upcount;
        if (end > MAX_FIELD_LENGTH - 1)
            end = MAX_FIELD_LENGTH - 1;
        m.field[p->_rx_field][end] = 0;
        m.carried = static_cast<BYTE>(p->_rx_field + 1);
    }
    // Fields past the eighth are all passed over: the index stays bounded.
    if (p->_rx_field < MAX_FIELD)
        p->_rx_field++;
    p->_rx_upcount = 0;
    p->_rx_state = RXS_GET_COMMAND;
}

void message_end(QRKB50_PORT *p) {
    QRKB50_RXBUFFER &m = open_slot(p);
    p->_rx_state = RXS_IDLE;
    if (!m.has_dest) {
        // Without its own destination a message would drive an earlier message's outputs.
        p->_rx_put1 = p->_rx_put_old;
        count(EVT_NO_DEST);
        return;
    }
    count(EVT_MESSAGE);
    __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
}

void field_byte(QRKB50_PORT *p, BYTE c) {
    if (c == '%') {
        if (p->_prev_chr == '%')
            field_store(p, c);
        else
            field_end(p);
    } else if (c == ' ') {
        if (p->_rx_upcount == 0)
            return;
        if (p->_rx_lastspace == MAX_FIELD_LENGTH)
            p->_rx_lastspace = p->_rx_upcount;
        field_store(p, c);
    } else {
        field_store(p, c);
        p->_rx_lastspace = MAX_FIELD_LENGTH;
    }
}

// Passing over a message that found no slot: it ends at a 'Z' command.
void skip_byte(QRKB50_PORT *p, BYTE c) {
    if (c == '%')
        p->skip_command = TRUE;
    else if (p->skip_command && c >= '0' && c <= '9')
        return;
    else if (p->skip_command && c == 'Z')
        p->_rx_state = RXS_IDLE;
    else
        p->skip_command = FALSE;
}

} // namespace

void qrkb50_port_clear(QRKB50_PORT *p) {
    memset(p->_rx_buf, 0, sizeof p->_rx_buf);
    p->_rx_get = p->_rx_put1 = p->_rx_put2 = p->_rx_put_old = 0;
    p->_rx_upcount = p->_rx_field = p->_rx_dest = 0;
    p->_rx_lastspace = MAX_FIELD_LENGTH;
    p->_prev_chr = 0;
    p->_rx_state = RXS_IDLE;
    p->skip_command = FALSE;
    serial_record_clear(p);
}

BOOL qrkb50_rx_byte(QRKB50_PORT *p, BYTE c) {
    BOOL done = FALSE;
    switch (p->_rx_state) {
    case RXS_IDLE:
        if (c != '%')
            break;
        if ((p->_rx_put1 + 1) % QRKB50_RING == get_of(p)) {
            // Every other slot waits for the task: this message is passed over whole.
            count(EVT_FULL);
            p->_rx_state = RXS_SKIP;
            p->skip_command = TRUE;
            break;
        }
        p->_rx_put_old = p->_rx_put1;
        p->_rx_put1 = (p->_rx_put1 + 1) % QRKB50_RING;
        memset(&open_slot(p), 0, sizeof(QRKB50_RXBUFFER));
        p->_rx_upcount = p->_rx_field = p->_rx_dest = 0;
        p->_rx_state = RXS_GET_COMMAND;
        break;
    case RXS_GET_COMMAND:
        if (c >= '0' && c <= '9') {
            // Kept bounded: more digits than a destination has only mark it bad.
            if (p->_rx_dest <= DEST_MAX)
                p->_rx_dest = p->_rx_dest * 10 + (c - '0');
        } else if (c == '%') {
            if (p->_prev_chr == '%') {
                p->_rx_lastspace = MAX_FIELD_LENGTH;
                field_store(p, c);
                p->_rx_state = RXS_GET_FIELD;
            }
        } else if (c == 'D' || c == 'C' || c == 'F' || c == 'P' || c == 'S') {
            if (c == 'D') {
                QRKB50_RXBUFFER &m = open_slot(p);
                m.has_dest = TRUE;
                m.bad_dest = p->_rx_dest > DEST_MAX;
                m.dest = static_cast<WORD>(p->_rx_dest > DEST_MAX ? 0 : p->_rx_dest);
            }
            p->_rx_state = RXS_FIND_FIELD;
            p->_rx_lastspace = MAX_FIELD_LENGTH;
            p->_rx_upcount = 0;
        } else if (c == 'Z') {
            message_end(p);
            done = p->_rx_state == RXS_IDLE &&
                   __atomic_load_n(&p->_rx_put2, __ATOMIC_RELAXED) == p->_rx_put1;
        }
        break;
    case RXS_FIND_FIELD:
        if (c == '%' && p->_prev_chr != '%') {
            p->_rx_state = RXS_GET_COMMAND;
            break;
        }
        p->_rx_state = RXS_GET_FIELD;
        field_byte(p, c);
        break;
    case RXS_GET_FIELD:
        field_byte(p, c);
        break;
    case RXS_SKIP:
        skip_byte(p, c);
        break;
    }
    // A literal "%%" is used up: a third '%' is not another literal.
    p->_prev_chr = (c == '%' && p->_prev_chr == '%') ? 0 : c;
    return done;
}

void qrkb50_rx_message_process(QRKB50_PORT *p) {
    MEMIDX router = p->router_index;
    for (;;) {
        DWORD get = p->_rx_get;
        if (get == __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE))
            break;
        get = (get + 1) % QRKB50_RING;
        QRKB50_RXBUFFER m = p->_rx_buf[get];
        // The slot is handed back only once its message is copied out.
        __atomic_store_n(&p->_rx_get, get, __ATOMIC_RELEASE);
        if (debug_channel_now() == p->logical_port)
            dbg_printf("\nQRRCP:%d <%s> <%s> <%s> <%s> ", m.dest, m.field[0], m.field[1],
                       m.field[2], m.field[3]);
        if (m.bad_dest) {
            report_error(ERR_WARNING, "QRKB50: destination out of range - message ignored");
            continue;
        }
        for (WORD f = 0; f < m.carried && f < MAX_FIELD; f++) {
            m.field[f][MAX_FIELD_LENGTH - 1] = 0;
            char output_name[24], input_name[48];
            MySnprintf(output_name, sizeof output_name, "%03u[%u]", static_cast<unsigned>(m.dest),
                       f + 1u);
            int length = MySnprintf(input_name, sizeof input_name, "%s[%u]", m.field[f], f + 1u);
            if ((m.too_long >> f) & 1 || length < 0 || length > QRKB50_NAME_MAX) {
                // Cut, it would name another input than the panel meant.
                char text[96];
                MySnprintf(text, sizeof text, "QRKB50: resource name too long for %s - ignored",
                           output_name);
                report_error(ERR_WARNING, text);
                continue;
            }
            // Kept as found: making the input raises the router's events, and a record made at
            // the output's index meanwhile is not written.
            const ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
            if (output.index == NULL_MEMIDX)
                continue;
            if (create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX) ==
                NULL_MEMIDX)
                continue;
            if (router_update2(router, output, NT_SECONDARY, TRUE, FALSE, 1, input_name))
                tally_calc_post();
        }
        count(EVT_APPLIED);
        comled_update(p->comled_handle, LINK_ONLINE_MS);
    }
}

QRKB50_PORT *qrkb50_port_of(LPORT logical_port) {
    return serslot_of(records, logical_port);
}

void qrkb50_interrupt(WORD logical_port, WORD interrupt_type, void *) {
    count(EVT_INTERRUPT);
    serial_interrupt(
        logical_port, interrupt_type, [](WORD) {},
        [](WORD lport) {
            serial_rx_take(
                lport,
                [](WORD read_port) {
                    count(EVT_BYTE);
                    return qrkb50_port_of(read_port);
                },
                qrkb50_rx_byte, [](WORD) {}, [](WORD, int) { count(EVT_RXERROR); });
        },
        [] { report_error(ERR_FATAL, "qrkb50_interrupt: unknown interrupt type"); });
}

namespace {

DWORD qrkb50_task(USER_PTR arg) {
    QRKB50_PORT *p =
        arg >= 0 && arg < QRKB50_LPORTS ? qrkb50_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "qrkb50_task: port without a panel");
        return 0;
    }
    LPORT lport = static_cast<LPORT>(arg);
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (running(p) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0) {
        }
    serial_task_loop(
        p, [] { return PEND_MS; },
        [p, lport](int32_t) {
            lock_logical_port(RM_QRKB50, lport);
            qrkb50_rx_message_process(p);
            unlock_logical_port(RM_QRKB50, lport);
        });
    serial_task_end(&p->task_no);
}

} // namespace

BOOL qrkb50_init() {
    if (!made) {
        for (QRKB50_PORT &p : qrkb50_port)
            exec_mailbox_setup(&p.rx_rdy);
        made = TRUE;
    }
    serslot_start(records);
    memset(qrkb50_event, 0, sizeof qrkb50_event);
    return TRUE;
}

BOOL qrkb50_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                  DEVIDX device_index, BOOL first_device) {
    if (logical_port >= QRKB50_LPORTS) {
        report_error(ERR_SOFTWARE, "qrkb50_setup: logical port out of range");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    // The panel's line whatever the record says.
    QRKB50_PORT *p =
        serslot_open(records, logical_port, router, first_device, QRKB50_FORMAT, qrkb50_interrupt);
    if (!p)
        return TRUE;
    p->logical_port = logical_port;
    p->comled_handle = comled_register4(RM_QRKB50, logical_port, LINK_REGISTER_MS, 0, 0, router);
    serslot_bind(records, logical_port, p);
    serslot_run(records, logical_port, &p->task_no, &p->run, qrkb50_task);
    return TRUE;
}

BOOL qrkb50_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    if (logical_port >= QRKB50_LPORTS) {
        report_error(ERR_SOFTWARE, "qrkb50_remove: logical port out of range");
        return FALSE;
    }
    lockw_logical_port(RM_QRKB50, logical_port);
    QRKB50_PORT *p = qrkb50_port_of(logical_port);
    if (!p) {
        // Its set-up found no record or no line: the port is closed, nothing else is held.
        AsyncUninstall(logical_port);
        unlockw_logical_port(RM_QRKB50, logical_port);
        return TRUE;
    }
    // A second panel refused on this port owns nothing: the first keeps it.
    if (p->router_index != static_cast<MEMIDX>(device_index)) {
        unlockw_logical_port(RM_QRKB50, logical_port);
        return TRUE;
    }
    if (p->comled_handle == NULL_COMLED_HANDLE)
        report_error(ERR_WARNING, "qrkb50_remove: panel without link monitor");
    serslot_comled_release(&p->comled_handle);
    serial_reader_task_stop(RM_QRKB50, logical_port, &p->task_no, &p->run, &p->rx_rdy);
    serslot_close(records, logical_port, p);
    return TRUE;
}

BOOL qrkb50_init_fnc(PPORT physical_port, MEMIDX, MEMIDX, WORD) {
    // The panel reacts to no router event; the port is only looked up.
    _get_logical_port(RM_QRKB50, physical_port, FALSE);
    return TRUE;
}

BOOL qrkb50_register() {
    COMM_HANDLERS h = reader_handlers(qrkb50_init, qrkb50_setup, qrkb50_remove, qrkb50_init_fnc);
    return comm_model_driver_register(RM_QRKB50, h);
}
