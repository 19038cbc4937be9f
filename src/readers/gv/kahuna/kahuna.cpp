// The Kahuna tally-table receiver and reader: the stricter Kalypso-style state machine (skipped
// table instances, no relay blocks, two command bytes in a row invalidate), the learning window
// and the line and table time-outs, set completion and invalidation, and the driver of rows 39
// (serial) and 94 (TCP through a virtual COM port): port records, set-up and removal, the port
// task that receives whole buffers, and the input-name callback.
#include "readers/gv/kahuna/kahuna.h"

#include <cstring>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "readers/gv/gvswitcher.h"
#include "readers/handlers.h"
#include "router/lists.h"
#include "router/router.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "var/named.h"

KAHUNA_PORT kahuna_port[KAHUNA_MAX_PORT];

namespace {

constexpr WORD RECEIVE_SLICE_MS = 100; // the task looks at its run flag this often
constexpr const char *LINE = "115200/8/n/1";
// Per kind ME, EX, SS, OP, SN, control: instances received, and those of them decoded.
constexpr BYTE INSTANCE_ALLOWED[6] = {4, 2, 1, 6, 2, 2};
constexpr BYTE INSTANCE_COUNT[6] = {4, 2, 1, 4, 1, 2};
constexpr WORD FIRST_TABLE[5] = {0, 4, 6, 7, 13};

WORD kahuna_port_lookup[KAHUNA_LPORTS]; // atomic access
WORD kahunaportfreelist[KAHUNA_MAX_PORT];
WORD kahunaporttop = 0;
CRITICAL_SECTION cs_freelist;
BOOL kahuna_made = FALSE;

void store16(WORD *w, WORD v) {
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}

BOOL debug_on(const KAHUNA_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

// The Kahuna counts its steps in the Kalypso reader's counters, which every port's task counts
// in at once.
void count_event(const KAHUNA_PORT *p, WORD event) {
    if (64u + event < sizeof kalypso_event && (debug_channel_now() == 255 || debug_on(p)))
        __atomic_fetch_add(&kalypso_event[64 + event], 1, __ATOMIC_RELAXED);
}

#define invalidate_tables(p) _kahuna_invalidate_tables(p, __LINE__)

BOOL window_runs(const KAHUNA_PORT *p) {
    return p->startup_timeout > 0;
}

// The mark goes before the pass, so that a pass that invalidates leaves it set and the next
// set is decoded in full.
void validate_tables(KAHUNA_PORT *p) {
    BOOL startup = p->table_startup;
    p->table_startup = FALSE;
    kahuna_router_update(p, startup);
}

void status_table_complete(KAHUNA_PORT *p) {
    WORD record = kahuna_record_of(p);
    WORD table = p->rx_table;
    GVSW_TABLE &t = p->table_ctrl[table];
    p->rx_timeout[table] = KAHUNA_RX_TABLE_MS;
    const BYTE *received = kahuna_table_image(record, table, t.buffer);
    const BYTE *fresh = kahuna_table_image(record, table, t.new_slot);
    if (memcmp(received, fresh, kahuna_table_size(table)) != 0) {
        t.table_changed = TRUE;
        if (debug_on(p) && (debug_output_verbosity & 0x20))
            dbg_printf("\nKAHN-TBLCHG tbno %d typ %d ins %d ", table, p->rx_kind, p->rx_instance);
    }
    if (!t.table_counted) {
        t.table_counted = TRUE;
        if (p->table_count_sts < NUM_KAHUNA_STATUS_TABLE)
            p->table_count_sts++;
    }
    if (p->timer_startup)
        return;
    WORD bit = static_cast<WORD>(1u << table);
    if (p->expected_table & bit)
        return;
    if (window_runs(p)) {
        p->expected_table |= bit;
        p->no_status_table++;
        return;
    }
    // A switcher's new table is the switcher's doing, reported as outside input.
    report_error(ERR_WARNING, "KAHN: new table was found !");
    p->timer_startup = TRUE;
}

void table_complete(KAHUNA_PORT *p) {
    if (p->rx_kind != KTBL_SN) {
        status_table_complete(p);
        return;
    }
    BOOL error = FALSE;
    kahuna_tblproc_sn(p, kahuna_table_image(kahuna_record_of(p), p->rx_table, 0), &error);
    if (error)
        invalidate_tables(p);
}

void set_complete(KAHUNA_PORT *p) {
    if (p->timer_startup) {
        // Learning: the tables of the next 15 s are the ones this switcher sends.
        invalidate_tables(p);
        p->expected_table = 0;
        p->no_status_table = 0;
        p->timer_startup = FALSE;
        p->startup_timeout = KAHUNA_STARTUP_MS;
        count_event(p, 3);
        return;
    }
    if (window_runs(p) || p->no_status_table == 0 || p->table_count_sts != p->no_status_table)
        return;
    if (debug_on(p))
        dbg_printf("\nDC rx'd ");
    count_event(p, 1);
    if (p->comled_handle != NULL_COMLED_HANDLE)
        comled_update(p->comled_handle, KAHUNA_LINK_MS);
    validate_tables(p);
}

// The ms since the last look, which restarts the stamp.
int32_t elapsed_ms(KAHUNA_PORT *p) {
    DWORD now = read_timer_tick();
    int32_t elapsed = static_cast<int32_t>(now - p->rx_stamp);
    p->rx_stamp = now;
    return elapsed < 0 ? 0 : elapsed;
}

} // namespace

KAHUNA_PORT *kahuna_port_of(LPORT logical_port) {
    return gvsw_port_of(kahuna_port, kahuna_port_lookup, logical_port);
}

WORD kahuna_record_of(const KAHUNA_PORT *p) {
    return static_cast<WORD>(p - kahuna_port);
}

void kahuna_table_ctrl_clear(KAHUNA_PORT *p) {
    gvsw_tables_clear(p, kahuna_table_size);
    for (int32_t &timeout : p->rx_timeout)
        timeout = 0;
    p->timer_startup = FALSE;
    p->startup_timeout = 0;
    p->comm_timeout = KAHUNA_COMM_MS;
    p->expected_table = 0;
    p->no_status_table = 0;
    p->rx_state = KHS_IDLE;
    p->rx_previous = 0;
    p->rx_stamp = read_timer_tick();
}

void _kahuna_invalidate_tables(KAHUNA_PORT *p, int line) {
    gvsw_tables_invalidate(p);
    // A window cut short learns again from the next "DC".
    if (!p->timer_startup && window_runs(p))
        p->timer_startup = TRUE;
    count_event(p, 2);
    if (debug_on(p) && (debug_output_verbosity & 0x110))
        dbg_printf("\nKAHN: InvalTabs %d", line);
}

void update_startup_timeouot(KAHUNA_PORT *p, int32_t elapsed) {
    p->startup_timeout -= elapsed;
    if (p->startup_timeout < 0)
        p->startup_timeout = 0;
}

void update_rx_table_timeouot(KAHUNA_PORT *p, int32_t elapsed) {
    BOOL lost = FALSE;
    for (WORD table = 0; table < NUM_KAHUNA_TABLE; table++) {
        if (!(p->expected_table & (1u << table)))
            continue;
        p->rx_timeout[table] -= elapsed;
        if (p->rx_timeout[table] < 0) {
            p->rx_timeout[table] = 0;
            lost = TRUE;
        }
    }
    if (!lost)
        return;
    if (!p->timer_startup && !window_runs(p))
        report_error(ERR_WARNING, "KAHN: lost table !");
    p->timer_startup = TRUE;
}

BOOL kahuna_rx_byte(KAHUNA_PORT *p, BYTE b) {
    switch (p->rx_state) {
    case KHS_IDLE: {
        if (b <= 0x80)
            return FALSE;
        WORD kind = static_cast<WORD>((b >> 4) & 7);
        if (kind > KTBL_CTRL) {
            // The Kahuna sends no relay blocks.
            invalidate_tables(p);
            return FALSE;
        }
        if (kind == KTBL_CTRL) {
            p->rx_previous = b;
            p->rx_state = KHS_UPD2;
            return FALSE;
        }
        int instance = (b & 0x0F) - 1;
        if (instance < 0 || instance >= INSTANCE_ALLOWED[kind]) {
            if (debug_on(p))
                dbg_printf("\nKAHN: Invalid instance %d", instance);
            invalidate_tables(p);
            return FALSE;
        }
        p->rx_kind = kind;
        p->rx_instance = static_cast<WORD>(instance);
        p->rx_table = static_cast<WORD>(FIRST_TABLE[kind] + instance);
        p->rx_put = 0;
        p->rx_previous = b;
        p->rx_state = instance < INSTANCE_COUNT[kind] ? KHS_CC2 : KHS_CC2_IGNORE;
        return FALSE;
    }
    case KHS_CC2:
    case KHS_CC2_IGNORE:
        if (b == p->rx_previous) {
            p->table_ctrl[p->rx_table].bytes_received = 2;
            p->rx_state = p->rx_state == KHS_CC2 ? KHS_GET_TABLE : KHS_TABLE_IGNORE;
        } else {
            p->rx_state = KHS_IDLE;
            invalidate_tables(p);
        }
        p->rx_previous = 0;
        return FALSE;
    case KHS_GET_TABLE:
    case KHS_TABLE_IGNORE: {
        if (p->rx_previous > 0x80 && b > 0x80) {
            if (debug_on(p))
                dbg_printf("\nKAHN: illegal bytes in table %d", p->rx_table);
            p->rx_state = KHS_IDLE;
            invalidate_tables(p);
            return FALSE;
        }
        GVSW_TABLE &t = p->table_ctrl[p->rx_table];
        if (p->rx_state == KHS_GET_TABLE) {
            WORD slot = p->rx_kind == KTBL_SN ? 0 : t.buffer;
            BYTE *image = kahuna_table_image(kahuna_record_of(p), p->rx_table, slot);
            if (p->rx_put < kahuna_table_size(p->rx_table))
                image[p->rx_put++] = b;
        }
        t.bytes_received++;
        p->rx_previous = b;
        if (t.bytes_received < t.bytes_expected)
            return FALSE;
        BOOL kept = p->rx_state == KHS_GET_TABLE;
        p->rx_state = KHS_IDLE;
        if (kept)
            table_complete(p);
        return TRUE;
    }
    case KHS_UPD2:
        if (b > 0x80) {
            if (b != p->rx_previous)
                invalidate_tables(p);
            else if ((b & 0x0F) == 1)
                invalidate_tables(p);
            else if ((b & 0x0F) == 2)
                set_complete(p);
        }
        p->rx_state = KHS_IDLE;
        return TRUE;
    default:
        p->rx_state = KHS_IDLE;
        return FALSE;
    }
}

BOOL kahuna_rx_chunk(KAHUNA_PORT *p, const BYTE *bytes, WORD length) {
    WORD row = p->router_type;
    LPORT port = p->logical_port;
    BOOL done = FALSE;
    lockw_logical_port(row, port);
    p->comm_timeout = KAHUNA_COMM_MS;
    int32_t elapsed = elapsed_ms(p);
    if (!p->timer_startup) {
        if (window_runs(p))
            update_startup_timeouot(p, elapsed);
        else
            update_rx_table_timeouot(p, elapsed);
    }
    // The standby unit decodes too: the Kahuna reader keeps its model on either unit.
    kahuna_inp_name_check(p);
    for (WORD i = 0; i < length; i++)
        done = kahuna_rx_byte(p, bytes[i]);
    unlockw_logical_port(row, port);
    return done;
}

void kahuna_rx_silence(KAHUNA_PORT *p) {
    lockw_logical_port(p->router_type, p->logical_port);
    int32_t elapsed = elapsed_ms(p);
    if (!p->timer_startup && window_runs(p))
        update_startup_timeouot(p, elapsed);
    update_rx_table_timeouot(p, elapsed);
    if (p->comm_timeout > 0) {
        p->comm_timeout -= elapsed;
        if (p->comm_timeout <= 0) {
            p->comm_timeout = 0;
            p->timer_startup = TRUE;
        }
    }
    p->rx_state = KHS_IDLE;
    invalidate_tables(p);
    unlockw_logical_port(p->router_type, p->logical_port);
}

namespace {

// Any silence this long ages the time-outs and invalidates, whatever the last chunk left.
const GVSW_RECEIVER<KAHUNA_PORT> kahuna_receiver = {
    .slice_ms = RECEIVE_SLICE_MS,
    .silence_ms = KAHUNA_SILENCE_MS,
    .chunk = kahuna_rx_chunk,
    .silence = [](KAHUNA_PORT *p, COMERR, BOOL) { kahuna_rx_silence(p); },
    .received = [](const KAHUNA_PORT *p) { count_event(p, 0); },
    .pass = nullptr,
};

DWORD kahuna_task(USER_PTR arg) {
    KAHUNA_PORT *p =
        arg >= 0 && arg < KAHUNA_LPORTS ? kahuna_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "kahuna_task: port without a reader");
        return 0;
    }
    BYTE buffer[KAHUNA_RX_SIZE];
    gvsw_port_task_run(p, buffer, kahuna_receiver);
}

// The record's inputs give back their driver words; pending names are dropped.
void kahuna_port_entries_release(KAHUNA_PORT *p) {
    gvsw_inputs_give_back(p);
    kahuna_port_entries_clear(p);
    gvsw_pending_names_drop(p);
}

void kahuna_port_clear(KAHUNA_PORT *p) {
    gvsw_record_reset(p);
    kahuna_port_entries_release(p);
}

// The switcher's names, link monitor and router model, under the port's lock; learning is
// pending.
void kahuna_bind(KAHUNA_PORT *p, WORD row, LPORT logical_port, MEMIDX router) {
    p->router_name[0] = 0;
    get_router_name(p->router_name, sizeof p->router_name, router);
    p->bus_names = kahuna_bus_name_table();
    p->input_names = kahuna_inp_name_table();
    p->router_type = row;
    p->timer_startup = TRUE;
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle = comled_register4(row, logical_port, KAHUNA_LINK_MS, 0, 0, router);
    kahuna_router_setup(row, router, p);
}

const GVSW_RECORDS<KAHUNA_PORT> kahuna_records = {
    .ports = kahuna_port,
    .count = KAHUNA_MAX_PORT,
    .lookup = kahuna_port_lookup,
    .lports = KAHUNA_LPORTS,
    .freelist = kahunaportfreelist,
    .top = &kahunaporttop,
    .cs_freelist = &cs_freelist,
    .serial_row = RM_GVKAHUNA,
    .tag = "Kahuna",
    .multiple = "attempt to assign multiple Kahuna's on one port",
    .no_task = "Kahuna: no task free",
    .page = "Kahuna devices",
    .stack = 8000,
    .task = kahuna_task,
    .release = kahuna_port_entries_release,
    .clear = kahuna_port_clear,
    .bind = kahuna_bind,
    .removed = kahuna_table_ctrl_clear,
    .missing_fails = FALSE,
};

} // namespace

BOOL kahuna_init() {
    if (!kahuna_made) {
        InitializeCriticalSection(&cs_freelist, 0);
        for (KAHUNA_PORT &p : kahuna_port)
            InitializeCriticalSection(&p.cs_input_list, 0);
        kahuna_made = TRUE;
    }
    free_list_reset(kahunaportfreelist, kahunaporttop);
    for (WORD i = 0; i < KAHUNA_MAX_PORT; i++) {
        KAHUNA_PORT &p = kahuna_port[i];
        kahuna_port_entries_clear(&p);
        kahuna_port_clear(&p);
        kahuna_table_ctrl_clear(&p);
    }
    for (WORD &record : kahuna_port_lookup)
        store16(&record, KAHUNA_NO_RECORD);
    return TRUE;
}

BOOL kahunae_init() {
    return TRUE;
}

BOOL kahuna_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                  const char *format, WORD, DEVIDX device_index, BOOL first_device) {
    const char *line = gvsw_serial_line(logical_port, KAHUNA_LPORTS, format, LINE);
    return gvsw_setup(kahuna_records, RM_GVKAHUNA, logical_port, address1, address2, ip_port1,
                      ip_port2, line, device_index, first_device);
}

BOOL kahunae_setup(LPORT, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                   const char *format, WORD, DEVIDX device_index, BOOL first_device) {
    return gvsw_virtual_setup(kahuna_records, RM_KAHUNAE, address1, address2, ip_port1, ip_port2,
                              format, device_index, first_device);
}

BOOL kahuna_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    return gvsw_remove(kahuna_records, RM_GVKAHUNA, logical_port, device_index);
}

BOOL kahunae_remove(LPORT, DEVIDX device_index, BOOL) {
    return gvsw_virtual_remove(kahuna_records, RM_KAHUNAE, device_index);
}

BOOL kahuna_init_fnc(PPORT physical_port, MEMIDX, MEMIDX io_index, WORD io_event) {
    return gvsw_input_name_event(RM_GVKAHUNA, physical_port, io_index, io_event, KAHUNA_LPORTS,
                                 kahuna_port_of, "Kahuna");
}
BOOL kahunae_init_fnc(PPORT physical_port, MEMIDX, MEMIDX io_index, WORD io_event) {
    return gvsw_input_name_event(RM_KAHUNAE, physical_port, io_index, io_event, KAHUNA_LPORTS,
                                 kahuna_port_of, "Kahuna");
}

BOOL kahuna_remote_setup(MEMIDX router) {
    kahuna_router_setup(RM_GVKAHUNA, router, nullptr);
    return TRUE;
}
BOOL kahunae_remote_setup(MEMIDX router) {
    kahuna_router_setup(RM_KAHUNAE, router, nullptr);
    return TRUE;
}

BOOL kahuna_register() {
    COMM_HANDLERS h = reader_handlers(kahuna_init, kahuna_setup, kahuna_remove, kahuna_init_fnc);
    h.remote_setup = kahuna_remote_setup;
    COMM_HANDLERS e = h;
    e.init = kahunae_init;
    e.setup = kahunae_setup;
    e.remove = kahunae_remove;
    e.init_fnc = kahunae_init_fnc;
    e.remote_setup = kahunae_remote_setup;
    return comm_model_driver_register(RM_GVKAHUNA, h) && comm_model_driver_register(RM_KAHUNAE, e);
}
