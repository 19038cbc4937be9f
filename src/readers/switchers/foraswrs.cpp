// The For-A switcher tally reader on a serial port: the byte handler that cuts the line into
// 0xFF frames in a ring of eight, and the task that reads each frame's two 16-source bit maps
// (7 bits a byte) into the router outputs "PGM" and "PST". Owns the four port records.
#include "readers/switchers/foraswrs.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/report.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readatomic.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serrecord.h"
#include "readers/serremove.h"
#include "readers/serring.h"
#include "readers/serslot.h"
#include "readers/sertask.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/task.h"
#include "util/bytetrace.h"
#include "util/snprintf.h"

FORASWRS_PORT foraswrs_port[FORASWRS_MAX_PORT];

namespace {

constexpr int32_t PARAM_POLL_MS = 5000;
constexpr DWORD POLL_MS = 100;
constexpr BYTE SOM = 0xFF;
constexpr WORD MAP_BITS = 7; // tally bits of a data byte

WORD foraswrs_port_lookup[FORASWRS_LPORTS]; // atomic access
WORD foraswrsportfreelist[FORASWRS_MAX_PORT];
WORD foraswrsporttop = 0;
BOOL foraswrs_made = FALSE;
const SERSLOT_TABLE<FORASWRS_PORT> records = {foraswrs_port,
                                              FORASWRS_MAX_PORT,
                                              foraswrsportfreelist,
                                              &foraswrsporttop,
                                              foraswrs_port_lookup,
                                              FORASWRS_LPORTS,
                                              RM_FORASWRS,
                                              &FORASWRS_PORT::router_index,
                                              foraswrs_port_clear,
                                              "FORASWRS",
                                              "attempt to assign multiple foraswrs's on one port",
                                              "no port record free",
                                              FALSE};

// The frame being received is given up: its slot goes back to the frame before it.
void withdraw(FORASWRS_PORT *p) {
    p->_rx_put1 = p->_rx_put_old;
    p->_rx_state = FRXS_SOM;
}

// One bus map: the sources whose bits are set, from bit `first` of the frame's tally stream.
// Sources past the stream (the last data byte is not part of it) are off and not created.
void bus_apply(FORASWRS_PORT *p, const FORASWRS_RXBUFFER &m, const char *output_name, WORD first) {
    MEMIDX router = p->router_index;
    // The output and every input are kept as found or made: each input made raises the router's
    // events, and a record made meanwhile at the index of one of them is not written.
    const ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    WORD stream_bits = m.bc > 0 ? static_cast<WORD>((m.bc - 1) * MAP_BITS) : 0;
    ROUTER_KEPT on[FORASWRS_SOURCES];
    WORD count = 0;
    for (WORD source = 1; source <= FORASWRS_SOURCES; source++) {
        WORD bit = static_cast<WORD>(first + source - 1);
        if (bit >= stream_bits)
            break;
        char name[8];
        MySnprintf(name, sizeof name, "%d", source);
        const ROUTER_KEPT input = reader_input_made(router, name, NT_SECONDARY);
        if (input.index != NULL_MEMIDX && (m.data[bit / MAP_BITS] & (1u << (bit % MAP_BITS))))
            on[count++] = input;
    }
    router_updateA(router, output, count, count ? on : nullptr);
}

void frame_apply(FORASWRS_PORT *p, const FORASWRS_RXBUFFER &m) {
    if (__atomic_load_n(&debug_channel, __ATOMIC_RELAXED) == p->logical_port) {
        dbg_printf("\nFORASWRS[%d] RX: {%02x}{%02x}", p->logical_port, m.bc, m.addr);
        bytes_trace(m.data, m.bc - 1);
    }
    // Where each map starts is the frame's own layout, whichever outputs the router has: a
    // router with "PST" alone must not read the program map as preset.
    bus_apply(p, m, "PGM", 0);
    bus_apply(p, m, "PST", FORASWRS_SOURCES);
    comled_update(p->comled_handle, FORASWRS_LINK_MS);
}

DWORD foraswrs_task(USER_PTR arg) {
    FORASWRS_PORT *p =
        arg >= 0 && arg < FORASWRS_LPORTS ? foraswrs_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "foraswrs_task: port without a reader");
        return 0;
    }
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    reader_setup_wait(&p->run);
    int32_t param_timer = 0;
    serial_task_loop(
        p, [] { return POLL_MS; },
        [&](int32_t waited) {
            // The frames the line brought since the last pass are one batch: the tally task's
            // pass for their changes runs here at its end, holding no lock.
            {
                tally_post_hold hold(TRUE);
                foraswrs_rx_message_process(p);
            }
            if (serial_param_due(&param_timer, waited, PARAM_POLL_MS))
                foraswrs_paramset_fnc(p->logical_port, nullptr);
        });
    serial_task_end(&p->task_no);
}

void refuse(const char *what, MEMIDX router) {
    reader_refusal_report(records.tag, what, router);
}

} // namespace

FORASWRS_PORT *foraswrs_port_of(LPORT logical_port) {
    return serslot_of(records, logical_port);
}

void foraswrs_port_clear(FORASWRS_PORT *p) {
    serial_record_clear(p);
    p->ctrl_oplist_handle = p->oplist_handle = FORASWRS_NULL_USER;
}

BOOL foraswrs_rx_byte(FORASWRS_PORT *p, BYTE b) {
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL)) {
        p->_rx_state = FRXS_SOM;
        p->_rx_count = 0;
        p->_rx_put1 = p->_rx_put_old = __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
    }
    if (b == SOM) {
        // A frame cut short is withdrawn: its slot would otherwise reach the task later
        // with the old frame's bytes behind the new ones.
        if (p->_rx_state != FRXS_SOM)
            withdraw(p);
        DWORD next = (p->_rx_put1 + 1) % FORASWRS_RX_SLOTS;
        // Every slot holds an unhandled frame: this one is not taken, and no index moves.
        if (next == __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE))
            return FALSE;
        p->_rx_put_old = p->_rx_put1;
        p->_rx_put1 = next;
        p->_rx_state = FRXS_BC;
        return FALSE;
    }
    FORASWRS_RXBUFFER &slot = p->_rx_buf[p->_rx_put1];
    switch (p->_rx_state) {
    case FRXS_SOM:
        return FALSE;
    case FRXS_BC:
        if (b < 1 || b > FORASWRS_MAX_DATA + 1) {
            withdraw(p);
            return FALSE;
        }
        slot.bc = static_cast<BYTE>(b - 1);
        p->_rx_state = FRXS_ADDR;
        return FALSE;
    case FRXS_ADDR:
        slot.addr = b;
        p->_rx_count = 0;
        p->_rx_state = FRXS_DATA;
        return FALSE;
    case FRXS_DATA:
        if (p->_rx_count >= slot.bc) {
            withdraw(p);
            return FALSE;
        }
        slot.data[p->_rx_count++] = b;
        if (p->_rx_count < slot.bc)
            return FALSE;
        p->_rx_state = FRXS_SOM;
        __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
        return TRUE;
    }
    return FALSE;
}

void foraswrs_rx_message_process(FORASWRS_PORT *p) {
    serial_ring_drain(p, [](FORASWRS_PORT *q, const FORASWRS_RXBUFFER &m) {
        if (m.bc <= FORASWRS_MAX_DATA)
            frame_apply(q, m);
    });
}

void foraswrs_interrupt(WORD logical_port, WORD type, void *) {
    // Messages go out whole from the task; nothing waits for transmit-ready.
    serial_rx_interrupt(logical_port, type, foraswrs_port_of, foraswrs_rx_byte, [](WORD lport) {
        dbg_printf("\n%s: interrupt on unused port %d ", "foraswrs_interrupt", lport);
    });
}

// The reader has no options; the text is fetched so the port's variable stays in use.
void foraswrs_paramset_fnc(LPORT logical_port, const char *text) {
    if (!foraswrs_port_of(logical_port))
        return;
    if (!text || !text[0])
        comm_paramset_request(logical_port);
}

BOOL foraswrs_init() {
    if (!foraswrs_made) {
        for (FORASWRS_PORT &p : foraswrs_port)
            exec_mailbox_setup(&p.rx_rdy);
        foraswrs_made = TRUE;
    }
    serslot_start(records);
    return TRUE;
}

BOOL foraswrs_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                    DEVIDX device_index, BOOL first_device) {
    if (logical_port >= FORASWRS_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (!serslot_claim(records, logical_port, router, first_device))
        return TRUE;
    if (!AsyncInstallWaiting(logical_port, PS_STD, FORASWRS_LINE, foraswrs_interrupt, nullptr)) {
        unlockw_logical_port(RM_FORASWRS, logical_port);
        return FALSE;
    }
    FORASWRS_PORT *p = serslot_take(records);
    // A frame cut short under an earlier router must not complete under this one.
    __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
    p->logical_port = logical_port;
    p->router_index = router;
    p->comled_handle = comled_register4(RM_FORASWRS, logical_port, FORASWRS_LINK_MS, 0, 0, router);
    if (!serslot_lists_register(router, &p->oplist_handle, &p->ctrl_oplist_handle,
                                FORASWRS_NULL_USER))
        refuse("router list refused a user", router);
    serslot_bind(records, logical_port, p);
    comm_paramset_register(logical_port, foraswrs_paramset_fnc);
    if (!serslot_run(records, logical_port, &p->task_no, &p->run, foraswrs_task))
        refuse("no task free", router);
    return TRUE;
}

BOOL foraswrs_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    if (logical_port >= FORASWRS_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    FORASWRS_PORT *p = serial_remove_begin(records, logical_port, device_index,
                                           &FORASWRS_PORT::task_no, &FORASWRS_PORT::rx_rdy);
    if (!p)
        return TRUE;
    serslot_remove_end(records, logical_port, p, FORASWRS_NULL_USER);
    return TRUE;
}

// Every event is accepted: the frames alone say what the buses carry. Outputs are created
// before the port is set up as the records load, so only a port outside the model's is refused.
BOOL foraswrs_init_fnc(PPORT physical_port, MEMIDX, MEMIDX, WORD) {
    LPORT logical_port = _get_logical_port(RM_FORASWRS, physical_port, FALSE);
    if (logical_port >= FORASWRS_LPORTS) {
        report_error(ERR_WARNING, "foraswrs: router event for a port of no For-A reader");
        return FALSE;
    }
    return TRUE;
}

BOOL foraswrs_register() {
    COMM_HANDLERS h =
        reader_handlers(foraswrs_init, foraswrs_setup, foraswrs_remove, foraswrs_init_fnc);
    return comm_model_driver_register(RM_FORASWRS, h);
}
