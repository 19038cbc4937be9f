// The Kalypso tally-table protocol and reader: the receiver state machine that turns the byte
// stream into table images, the three-slot change detection, set completion and invalidation,
// and the driver of rows 23 (serial) and 93 (TCP through a virtual COM port): port records,
// set-up and removal, the port task that receives whole buffers, and the input-name callback.
#include "readers/gv/kalypso/kalypso.h"

#include <strings.h>

#include <cstring>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/zebarg.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "readers/gv/gvswitcher.h"
#include "readers/handlers.h"
#include "router/lists.h"
#include "router/router.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "var/named.h"

KALYPSO_PORT kalypso_port[KALYPSO_MAX_PORT];
BYTE kalypso_event[128];

namespace {

constexpr WORD XOVER_THIS_UNIT = 56;   // this unit, in the changeover's node numbers
constexpr WORD RECEIVE_SLICE_MS = 100; // the task looks at its run flag this often
constexpr BYTE INSTANCE_COUNT[6] = {4, 2, 1, 6, 2, 1};
// kalypso_table_lookup: the table number of (kind, instance).
constexpr WORD TABLE_LOOKUP[5][6] = {{0, 1, 2, 3, 0xFFFF, 0xFFFF},
                                     {4, 5, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
                                     {6, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
                                     {7, 8, 9, 10, 11, 12},
                                     {13, 14, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}};

WORD kalypso_port_lookup[KALYPSO_LPORTS]; // atomic access
WORD kalypsoportfreelist[KALYPSO_MAX_PORT];
WORD kalypsoporttop = 0;
CRITICAL_SECTION cs_freelist;
BOOL kalypso_made = FALSE;

void store16(WORD *w, WORD v) {
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}

BOOL debug_on(const KALYPSO_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

// Every port's task counts in the same counters at once.
void count_event(const KALYPSO_PORT *p, WORD event) {
    if (event < sizeof kalypso_event && (debug_channel_now() == 255 || debug_on(p)))
        __atomic_fetch_add(&kalypso_event[event], 1, __ATOMIC_RELAXED);
}

#define invalidate_tables(p) _invalidate_tables(p, __LINE__)

// The start-up mark goes before the pass, so that a pass that invalidates leaves it set and
// the next set is decoded in full.
void validate_tables(KALYPSO_PORT *p) {
    BOOL startup = p->table_startup;
    p->table_startup = FALSE;
    kalypso_router_update(p, startup);
}

void table_complete(KALYPSO_PORT *p) {
    WORD record = kalypso_record_of(p);
    WORD table = p->rx_table;
    GVSW_TABLE &t = p->table_ctrl[table];
    if (p->rx_kind == KTBL_SN) {
        BOOL error = FALSE;
        kalypso_tblproc_sn(p, p->rx_instance, kalypso_table_image(record, table, 0), &error);
        if (error)
            invalidate_tables(p);
        return;
    }
    const BYTE *received = kalypso_table_image(record, table, t.buffer);
    const BYTE *fresh = kalypso_table_image(record, table, t.new_slot);
    WORD size = kalypso_table_size(table);
    if (memcmp(received, fresh, size) != 0) {
        t.table_changed = TRUE;
        if (debug_on(p) && (debug_output_verbosity & 0x20))
            dbg_printf("\nKLPSO-TBLCHG tbno %d typ %d ins %d ", table, p->rx_kind, p->rx_instance);
    }
    if (!t.table_counted) {
        t.table_counted = TRUE;
        if (p->table_count_sts < NUM_KALYPSO_STATUS_TABLE)
            p->table_count_sts++;
    }
}

void control_frame(KALYPSO_PORT *p, BYTE b) {
    if ((b & 0x0F) == 1) {
        invalidate_tables(p);
    } else if ((b & 0x0F) == 2 && p->table_count_sts == NUM_KALYPSO_STATUS_TABLE) {
        if (debug_on(p))
            dbg_printf("\nDC rx'd ");
        count_event(p, 1);
        validate_tables(p);
        comled_update(p->comled_handle, KALYPSO_LINK_MS);
    }
}

} // namespace

KALYPSO_PORT *kalypso_port_of(LPORT logical_port) {
    return gvsw_port_of(kalypso_port, kalypso_port_lookup, logical_port);
}

WORD kalypso_record_of(const KALYPSO_PORT *p) {
    return static_cast<WORD>(p - kalypso_port);
}

void kalypso_table_ctrl_clear(KALYPSO_PORT *p) {
    gvsw_tables_clear(p, kalypso_table_size);
    p->rx_state = KTS_IDLE;
    p->rx_previous = 0;
    p->relay_count = 0;
}

void _invalidate_tables(KALYPSO_PORT *p, int line) {
    gvsw_tables_invalidate(p);
    count_event(p, 2);
    if (debug_on(p) && (debug_output_verbosity & 0x110))
        dbg_printf("\nKLPS: InvalTabs %d", line);
}

BOOL kalypso_rx_byte(KALYPSO_PORT *p, BYTE b) {
    switch (p->rx_state) {
    case KTS_IDLE: {
        if (b <= 0x80)
            return FALSE;
        if ((b & 0xE0) == 0xE0) {
            p->relay_count = 9;
            p->rx_state = KTS_GET_RELAYS;
            return FALSE;
        }
        WORD kind = static_cast<WORD>((b >> 4) & 7);
        if (kind == KTBL_CTRL) {
            p->rx_previous = b;
            p->rx_state = KTS_UPD2;
            return FALSE;
        }
        int instance = (b & 0x0F) - 1;
        if (instance < 0 || instance >= INSTANCE_COUNT[kind]) {
            if (debug_on(p))
                dbg_printf("\nKLPS: Invalid instance %d", instance);
            return FALSE;
        }
        p->rx_kind = kind;
        p->rx_instance = static_cast<WORD>(instance);
        p->rx_table = TABLE_LOOKUP[kind][instance];
        p->rx_put = 0;
        p->rx_previous = b;
        p->rx_state = KTS_CC2;
        return FALSE;
    }
    case KTS_CC2:
        if (b == p->rx_previous) {
            p->table_ctrl[p->rx_table].bytes_received = 2;
            p->rx_state = KTS_GET_TABLE;
        } else {
            p->rx_state = KTS_IDLE;
            invalidate_tables(p);
        }
        p->rx_previous = 0;
        return FALSE;
    case KTS_GET_TABLE: {
        if (p->rx_previous > 0x80 && b > 0x80) {
            if (debug_on(p))
                dbg_printf("\nKLPS: illegal bytes in table %d", p->rx_table);
            p->rx_state = KTS_IDLE;
            return FALSE;
        }
        GVSW_TABLE &t = p->table_ctrl[p->rx_table];
        WORD slot = p->rx_kind == KTBL_SN ? 0 : t.buffer;
        BYTE *image = kalypso_table_image(kalypso_record_of(p), p->rx_table, slot);
        if (p->rx_put < kalypso_table_size(p->rx_table))
            image[p->rx_put++] = b;
        t.bytes_received++;
        p->rx_previous = b;
        if (t.bytes_received < t.bytes_expected)
            return FALSE;
        p->rx_state = KTS_IDLE;
        table_complete(p);
        return TRUE;
    }
    case KTS_UPD2:
        if (b > 0x80) {
            if (b == p->rx_previous)
                control_frame(p, b);
            else
                invalidate_tables(p);
        }
        p->rx_state = KTS_IDLE;
        return TRUE;
    case KTS_GET_RELAYS:
        if (b > 0x7F) {
            p->rx_state = KTS_IDLE;
            return FALSE;
        }
        if (--p->relay_count > 0)
            return FALSE;
        p->rx_state = KTS_IDLE;
        return TRUE;
    default:
        p->rx_state = KTS_IDLE;
        return FALSE;
    }
}

BOOL kalypso_rx_chunk(KALYPSO_PORT *p, const BYTE *bytes, WORD length) {
    WORD row = p->router_type;
    LPORT port = p->logical_port;
    BOOL done = FALSE;
    lockw_logical_port(row, port);
    if (xover_local_active(XOVER_THIS_UNIT)) {
        kalypso_input_name_check(p);
        for (WORD i = 0; i < length; i++)
            done = kalypso_rx_byte(p, bytes[i]);
    } else {
        done = TRUE;
    }
    unlockw_logical_port(row, port);
    return done;
}

void kalypso_rx_silence(KALYPSO_PORT *p, COMERR result, BOOL pending) {
    if (result != COMERR_TIMEOUT && !(pending && (result & COMERR_TIMEOUT)))
        return;
    lockw_logical_port(p->router_type, p->logical_port);
    p->rx_state = KTS_IDLE;
    invalidate_tables(p);
    unlockw_logical_port(p->router_type, p->logical_port);
}

namespace {

const GVSW_RECEIVER<KALYPSO_PORT> kalypso_receiver = {
    .slice_ms = RECEIVE_SLICE_MS,
    .silence_ms = KALYPSO_SILENCE_MS,
    .chunk = kalypso_rx_chunk,
    .silence = kalypso_rx_silence,
    .received = [](const KALYPSO_PORT *p) { count_event(p, 0); },
    .pass = nullptr,
};

DWORD kalypso_task(USER_PTR arg) {
    KALYPSO_PORT *p =
        arg >= 0 && arg < KALYPSO_LPORTS ? kalypso_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "kalypso_task: port without a reader");
        return 0;
    }
    BYTE buffer[KALYPSO_RX_SIZE];
    gvsw_port_task_run(p, buffer, kalypso_receiver);
}

// The record's inputs give back their driver words; pending names are dropped.
void kalypso_port_entries_release(KALYPSO_PORT *p) {
    gvsw_inputs_give_back(p);
    for (KALYPSO_INPUT &i : p->input)
        i.input_index = NULL_MEMIDX;
    for (BUS_CTRL &b : p->bus)
        b.output_index = NULL_MEMIDX;
    gvsw_pending_names_drop(p);
}

void kalypso_port_clear(KALYPSO_PORT *p) {
    gvsw_record_reset(p);
    kalypso_port_entries_release(p);
}

// The switcher's names, link monitor and router model, under the port's lock.
void kalypso_bind(KALYPSO_PORT *p, WORD row, LPORT logical_port, MEMIDX router) {
    p->router_name[0] = 0;
    if (get_router_name(p->router_name, sizeof p->router_name, router))
        kalypso_device_attribute_check(p);
    p->bus_names = kalypso_bus_name_table(row, p->subtype);
    p->input_names = kalypso_input_name_table(row, p->subtype);
    p->router_type = row;
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle = comled_register4(row, logical_port, KALYPSO_LINK_MS, 0, 0, router);
    kalypso_router_setup(row, router, p);
}

const GVSW_RECORDS<KALYPSO_PORT> kalypso_records = {
    .ports = kalypso_port,
    .count = KALYPSO_MAX_PORT,
    .lookup = kalypso_port_lookup,
    .lports = KALYPSO_LPORTS,
    .freelist = kalypsoportfreelist,
    .top = &kalypsoporttop,
    .cs_freelist = &cs_freelist,
    .serial_row = RM_GVKALYPSO,
    .tag = "Kalypso",
    .multiple = "attempt to assign multiple Kalypso's on one port",
    .no_task = "Kalypso: no task free",
    .page = "Kalypso devices",
    .stack = 65536,
    .task = kalypso_task,
    .release = kalypso_port_entries_release,
    .clear = kalypso_port_clear,
    .bind = kalypso_bind,
    // A switcher set up again is decoded from its first tables, not against the tables the
    // removed one left: one back where it was would otherwise show nothing.
    .removed = kalypso_table_ctrl_clear,
    .missing_fails = TRUE,
};

} // namespace

KST kalypso_device_attribute_check(KALYPSO_PORT *p) {
    char variable[48], value[32] = "";
    MySnprintf(variable, sizeof variable, "SubType_%s", p->router_name);
    if (get_variable(0, VARTYPE_PUBLIC, variable, value, sizeof value) & 0xFFFF) {
        if (strcasecmp(value, "Ross") == 0)
            p->subtype = KST_ROSS;
        else if (strcasecmp(value, "Zodiak") == 0)
            p->subtype = KST_GVZ;
        else
            p->subtype = KST_GVK;
    }
    return p->subtype;
}

void kalypso_table_dump(void (*callback)(WORD kind, WORD instance, WORD position, BYTE value)) {
    KALYPSO_PORT *p = &kalypso_port[0];
    for (WORD table = 0; table < NUM_KALYPSO_STATUS_TABLE; table++) {
        const BYTE *image = kalypso_table_image(0, table, p->table_ctrl[table].new_slot);
        WORD kind = table < KLPTBL_EX0   ? KTBL_ME
                    : table < KLPTBL_SS0 ? KTBL_EX
                    : table < KLPTBL_OP0 ? KTBL_SS
                                         : KTBL_OP;
        for (WORD i = 0; i < kalypso_table_size(table); i++)
            callback(kind, kalypso_table_instance(table), i, image[i]);
    }
}

BOOL kalypso_init() {
    if (!kalypso_made) {
        InitializeCriticalSection(&cs_freelist, 0);
        for (KALYPSO_PORT &p : kalypso_port)
            InitializeCriticalSection(&p.cs_input_list, 0);
        kalypso_made = TRUE;
    }
    free_list_reset(kalypsoportfreelist, kalypsoporttop);
    for (WORD i = 0; i < KALYPSO_MAX_PORT; i++) {
        KALYPSO_PORT &p = kalypso_port[i];
        kalypso_port_entries_clear(&p);
        kalypso_port_clear(&p);
        kalypso_table_ctrl_clear(&p);
        p.subtype = KST_GVK;
    }
    for (WORD &record : kalypso_port_lookup)
        store16(&record, KALYPSO_NO_RECORD);
    return TRUE;
}

BOOL kalypsoe_init() {
    return TRUE;
}

BOOL kalypso_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                   const char *format, WORD, DEVIDX device_index, BOOL first_device) {
    const char *line = gvsw_serial_line(logical_port, KALYPSO_LPORTS, format, KALYPSO_LINE);
    return gvsw_setup(kalypso_records, RM_GVKALYPSO, logical_port, address1, address2, ip_port1,
                      ip_port2, line, device_index, first_device);
}

BOOL kalypsoe_setup(LPORT, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                    const char *format, WORD, DEVIDX device_index, BOOL first_device) {
    return gvsw_virtual_setup(kalypso_records, RM_KALYPSOE, address1, address2, ip_port1, ip_port2,
                              format, device_index, first_device);
}

BOOL kalypso_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    return gvsw_remove(kalypso_records, RM_GVKALYPSO, logical_port, device_index);
}

BOOL kalypsoe_remove(LPORT, DEVIDX device_index, BOOL) {
    return gvsw_virtual_remove(kalypso_records, RM_KALYPSOE, device_index);
}

BOOL kalypso_init_fnc(PPORT physical_port, MEMIDX, MEMIDX io_index, WORD io_event) {
    return gvsw_input_name_event(RM_GVKALYPSO, physical_port, io_index, io_event, KALYPSO_LPORTS,
                                 kalypso_port_of, "Kalypso");
}
BOOL kalypsoe_init_fnc(PPORT physical_port, MEMIDX, MEMIDX io_index, WORD io_event) {
    return gvsw_input_name_event(RM_KALYPSOE, physical_port, io_index, io_event, KALYPSO_LPORTS,
                                 kalypso_port_of, "Kalypso");
}

BOOL kalypso_remote_setup(MEMIDX router) {
    kalypso_router_setup(RM_GVKALYPSO, router, nullptr);
    return TRUE;
}
BOOL kalypsoe_remote_setup(MEMIDX router) {
    kalypso_router_setup(RM_KALYPSOE, router, nullptr);
    return TRUE;
}

BOOL kalypso_register() {
    COMM_HANDLERS h =
        reader_handlers(kalypso_init, kalypso_setup, kalypso_remove, kalypso_init_fnc);
    h.remote_setup = kalypso_remote_setup;
    COMM_HANDLERS e = h;
    e.init = kalypsoe_init;
    e.setup = kalypsoe_setup;
    e.remove = kalypsoe_remove;
    e.init_fnc = kalypsoe_init_fnc;
    e.remote_setup = kalypsoe_remote_setup;
    return comm_model_driver_register(RM_GVKALYPSO, h) &&
           comm_model_driver_register(RM_KALYPSOE, e);
}
