// The Kayenne reader of row 56: the sync-pair receiver that turns the serial stream into table
// images, table completion and the set marker with the Kalypso table-set rules, the name
// tables and the delayed tally calculation after them, the port records, set-up and removal,
// the port task that receives whole buffers, and the input-name callback.
#include "readers/gv/kayenne/kayenne.h"

#include <cctype>
#include <cstring>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "net/queues.h"
#include "readers/gv/gvswitcher.h"
#include "readers/handlers.h"
#include "readers/readtask.h"
#include "router/lists.h"
#include "router/names.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/varhooks.h"

KAYENNE_PORT kayenne_port[KAYENNE_MAX_PORT];

namespace {

constexpr WORD XOVER_THIS_UNIT = 56; // this unit, in the changeover's node numbers
constexpr WORD RECEIVE_SLICE_MS = 100;
constexpr WORD SILENCE_MS = 3000;
constexpr int32_t LINK_MS = 4000;
constexpr const char *LINE = "115200/8/n/1";
// Instances per type: ME, EX, SS, OP, SN, DC.
constexpr BYTE INSTANCE_COUNT[6] = {5, 1, 1, 6, 2, 2};
constexpr WORD FIRST_TABLE[5] = {0, 5, 6, 7, 13};
constexpr WORD TYPE_SN = 4, TYPE_DC = 5;

WORD kayenne_port_lookup[KAYENNE_LPORTS]; // atomic access
WORD kayenneportfreelist[KAYENNE_MAX_PORT];
WORD kayenneporttop = 0;
CRITICAL_SECTION cs_freelist;
BOOL kayenne_made = FALSE;

void store16(WORD *w, WORD v) {
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}

BOOL debug_on(const KAYENNE_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

#define invalidate_tables(p) _kayenne_invalidate_tables(p, __LINE__)

void table_complete(KAYENNE_PORT *p) {
    WORD record = kayenne_record_of(p);
    WORD table = p->rx_table;
    GVSW_TABLE &t = p->table_ctrl[table];
    if (p->rx_type == TYPE_SN) {
        BOOL error = FALSE;
        kayenne_tblproc_sn(p, p->rx_instance, kayenne_table_image(record, table, 0), &error);
        if (error)
            invalidate_tables(p);
        return;
    }
    const BYTE *received = kayenne_table_image(record, table, t.buffer);
    const BYTE *fresh = kayenne_table_image(record, table, t.new_slot);
    if (memcmp(received, fresh, kayenne_table_size(table)) != 0)
        t.table_changed = TRUE;
    if (!t.table_counted) {
        t.table_counted = TRUE;
        if (p->table_count_sts < NUM_KAYENNE_STATUS_TABLE)
            p->table_count_sts++;
    }
}

// A sync pair that passed: a marker, or the start of a table.
void frame_start(KAYENNE_PORT *p, WORD type, WORD instance) {
    if (type == TYPE_DC) {
        if (instance == 0) {
            invalidate_tables(p);
        } else if (p->table_count_sts == NUM_KAYENNE_STATUS_TABLE) {
            if (debug_on(p) && (debug_output_verbosity & 0x10))
                dbg_printf("\nDC rx'd ");
            // The mark goes first, so that a pass that invalidates leaves it set.
            BOOL startup = p->table_startup;
            p->table_startup = FALSE;
            kayenne_router_update(p, startup);
            comled_update(p->comled_handle, LINK_MS);
        }
        return;
    }
    p->rx_type = type;
    p->rx_instance = instance;
    p->rx_table = static_cast<WORD>(FIRST_TABLE[type] + instance);
    p->rx_put = 0;
    p->table_ctrl[p->rx_table].bytes_received = 2;
    p->rx_state = KYS_RECEIVING;
}

} // namespace

KAYENNE_PORT *kayenne_port_of(LPORT logical_port) {
    return gvsw_port_of(kayenne_port, kayenne_port_lookup, logical_port);
}

WORD kayenne_record_of(const KAYENNE_PORT *p) {
    return static_cast<WORD>(p - kayenne_port);
}

void kayenne_table_ctrl_clear(KAYENNE_PORT *p) {
    gvsw_tables_clear(p, kayenne_table_size);
    p->rx_state = KYS_HUNTING;
    p->sync_previous = p->sync_current = 0;
    p->sync_count = 0;
    p->calc_timer = 0;
}

void _kayenne_invalidate_tables(KAYENNE_PORT *p, int line) {
    gvsw_tables_invalidate(p);
    p->calc_timer = 0;
    p->calc_gtick = read_timer_tick();
    if (debug_on(p) && (debug_output_verbosity & 0x100))
        dbg_printf("\nKLPS: InvalTabs %d", line);
}

BOOL kayenne_rx_byte(KAYENNE_PORT *p, BYTE b) {
    if (p->rx_state == KYS_RECEIVING) {
        WORD table = p->rx_table;
        GVSW_TABLE &t = p->table_ctrl[table];
        WORD slot = p->rx_type == TYPE_SN ? 0 : t.buffer;
        BYTE *image = kayenne_table_image(kayenne_record_of(p), table, slot);
        if (p->rx_put < kayenne_table_size(table))
            image[p->rx_put++] = b;
        t.bytes_received++;
        if (t.bytes_received < t.bytes_expected)
            return FALSE;
        p->rx_state = KYS_HUNTING;
        table_complete(p);
        return TRUE;
    }
    if ((b & 0xF0) != 0xF0) {
        p->sync_count = 0;
        return FALSE;
    }
    p->sync_previous = p->sync_current;
    p->sync_current = b;
    if (++p->sync_count < 2)
        return FALSE;
    int type = (p->sync_previous & 0x0F) - 8;
    int instance = (p->sync_current & 0x0F) - 1;
    if (type < 0 || type > TYPE_DC || instance < 0 || instance >= INSTANCE_COUNT[type])
        return FALSE;
    p->sync_count = 0;
    frame_start(p, static_cast<WORD>(type), static_cast<WORD>(instance));
    return type == TYPE_DC;
}

BOOL kayenne_rx_chunk(KAYENNE_PORT *p, const BYTE *bytes, WORD length) {
    LPORT port = p->logical_port;
    BOOL done = FALSE;
    lockw_logical_port(RM_GVKAYENNE, port);
    if (xover_local_active(XOVER_THIS_UNIT)) {
        kayenne_input_name_check(p);
        for (WORD i = 0; i < length; i++)
            done = kayenne_rx_byte(p, bytes[i]);
    } else {
        done = TRUE;
    }
    unlockw_logical_port(RM_GVKAYENNE, port);
    return done;
}

void kayenne_rx_silence(KAYENNE_PORT *p, COMERR result, BOOL pending) {
    if (result != COMERR_TIMEOUT && !(pending && (result & COMERR_TIMEOUT)))
        return;
    lockw_logical_port(RM_GVKAYENNE, p->logical_port);
    p->rx_state = KYS_HUNTING;
    p->sync_count = 0;
    invalidate_tables(p);
    unlockw_logical_port(RM_GVKAYENNE, p->logical_port);
}

BOOL kayenne_calc_tick(KAYENNE_PORT *p, int32_t elapsed) {
    if (p->calc_timer <= 0)
        return FALSE;
    p->calc_timer -= elapsed;
    if (p->calc_timer > 0)
        return FALSE;
    dbg_printf("\nKayenne delayed tally calc ");
    p->calc_timer = 0;
    router_tally_calc_post(TEO_STATUS_CHANGE);
    return TRUE;
}

void kayenne_tblproc_sn(KAYENNE_PORT *p, WORD instance, const BYTE *image, BOOL *error) {
    char long_name[13] = "", short_name[7] = "";
    if (!gv_name_field(image + 1, 12, long_name)) {
        if (debug_on(p))
            dbg_printf("\nKayenne SN table instance %d bad characters (1)", instance);
        *error = TRUE;
        return;
    }
    if (!gv_name_field(image + 13, 6, short_name)) {
        if (debug_on(p))
            dbg_printf("\nKayenne SN table instance %d bad characters (2)", instance);
        *error = TRUE;
        return;
    }
    WORD number = image[0];
    if (number == 0)
        return;
    if (number > KAYENNE_MAX_INPUT) {
        if (debug_on(p))
            dbg_printf("\nIllegal input in Kayenne SN table");
        *error = TRUE;
        return;
    }
    if (!gvsw_input_names_take(p, number, long_name, short_name))
        return;
    KALYPSO_INPUT &entry = p->input[number];
    if (entry.startup) {
        // The names after an invalidation end in one tally calculation, once they pause.
        p->calc_timer = KAYENNE_CALC_DELAY_MS;
        p->calc_gtick = read_timer_tick();
        entry.startup = FALSE;
    }
}

void kayenne_input_name_check(KAYENNE_PORT *p) {
    gvsw_input_name_check(p, 6, 12);
}

namespace {

// After each pass the delayed tally calculation counts down, under the port's lock.
const GVSW_RECEIVER<KAYENNE_PORT> kayenne_receiver = {
    .slice_ms = RECEIVE_SLICE_MS,
    .silence_ms = SILENCE_MS,
    .chunk = kayenne_rx_chunk,
    .silence = kayenne_rx_silence,
    .received = nullptr,
    .pass =
        [](KAYENNE_PORT *p, int32_t elapsed) {
            lockw_logical_port(RM_GVKAYENNE, p->logical_port);
            kayenne_calc_tick(p, elapsed);
            unlockw_logical_port(RM_GVKAYENNE, p->logical_port);
        },
};

DWORD kayenne_task(USER_PTR arg) {
    KAYENNE_PORT *p =
        arg >= 0 && arg < KAYENNE_LPORTS ? kayenne_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "kayenne_task: port without a reader");
        return 0;
    }
    BYTE buffer[KAYENNE_RX_SIZE];
    gvsw_port_task_run(p, buffer, kayenne_receiver);
}

void kayenne_port_clear(KAYENNE_PORT *p) {
    gvsw_record_reset(p);
    gvsw_inputs_give_back(p);
    kayenne_port_entries_clear(p);
    kayenne_table_ctrl_clear(p);
    gvsw_pending_names_drop(p);
}

} // namespace

BOOL kayenne_init() {
    if (!kayenne_made) {
        InitializeCriticalSection(&cs_freelist, 0);
        for (KAYENNE_PORT &p : kayenne_port)
            InitializeCriticalSection(&p.cs_input_list, 0);
        kayenne_made = TRUE;
    }
    free_list_reset(kayenneportfreelist, kayenneporttop);
    for (WORD i = 0; i < KAYENNE_MAX_PORT; i++) {
        kayenne_port_entries_clear(&kayenne_port[i]);
        kayenne_port_clear(&kayenne_port[i]);
    }
    for (WORD &record : kayenne_port_lookup)
        store16(&record, KAYENNE_NO_RECORD);
    return TRUE;
}

BOOL kayenne_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                   DEVIDX device_index, BOOL first_device) {
    if (logical_port >= KAYENNE_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (!first_device) {
        report_error(ERR_WARNING, "attempt to assign multiple Kayenne's on one port");
        return TRUE;
    }
    const char *line = gvsw_serial_line(logical_port, KAYENNE_LPORTS, format, LINE);
    lockw_logical_port(RM_GVKAYENNE, logical_port);
    if (kayenne_port_of(logical_port)) {
        unlockw_logical_port(RM_GVKAYENNE, logical_port);
        report_error(ERR_WARNING, "attempt to assign multiple Kayenne's on one port");
        return TRUE;
    }
    if (kayenneporttop == 0) {
        // Refused, not deleted: the stored record stays and the port is left alone.
        unlockw_logical_port(RM_GVKAYENNE, logical_port);
        reader_refusal_report_here("Kayenne", "no port record free", router);
        return TRUE;
    }
    if (!AsyncInstallExWaiting(logical_port, PS_STD, line, nullptr)) {
        unlockw_logical_port(RM_GVKAYENNE, logical_port);
        return FALSE;
    }
    EnterCriticalSection(&cs_freelist);
    WORD record = kayenneportfreelist[--kayenneporttop];
    LeaveCriticalSection(&cs_freelist);
    KAYENNE_PORT *p = &kayenne_port[record];
    kayenne_port_clear(p);
    p->logical_port = logical_port;
    p->router_index = router;
    p->router_name[0] = 0;
    get_router_name(p->router_name, sizeof p->router_name, router);
    p->bus_names = kayenne_bus_name_table();
    p->input_names = kayenne_input_name_table();
    store16(&kayenne_port_lookup[logical_port], record);
    p->comled_handle = comled_register4(RM_GVKAYENNE, logical_port, LINK_MS, 0, 0, router);
    kayenne_router_setup(router, p);
    // The record was cleared above: it has no task yet.
    gvsw_task_start(p, kayenne_task, 65536, logical_port, "Kayenne: no task free");
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    unlockw_logical_port(RM_GVKAYENNE, logical_port);
    return TRUE;
}

BOOL kayenne_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    if (logical_port >= KAYENNE_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    lockw_logical_port(RM_GVKAYENNE, logical_port);
    KAYENNE_PORT *p = kayenne_port_of(logical_port);
    // A router refused on this port owns nothing.
    if (!p || p->router_index != static_cast<MEMIDX>(device_index)) {
        unlockw_logical_port(RM_GVKAYENNE, logical_port);
        return TRUE;
    }
    // The task ends first, outside the lock; then the port and the record go.
    serial_reader_task_stop(RM_GVKAYENNE, logical_port, &p->task_no, &p->run, nullptr);
    gvsw_record_free(p, kayenne_record_of(p), kayenneportfreelist, &kayenneporttop, &cs_freelist);
    AsyncUninstall(logical_port);
    kayenne_port_clear(p);
    store16(&kayenne_port_lookup[logical_port], KAYENNE_NO_RECORD);
    unlockw_logical_port(RM_GVKAYENNE, logical_port);
    return TRUE;
}

BOOL kayenne_init_fnc(PPORT physical_port, MEMIDX, MEMIDX io_index, WORD io_event) {
    return gvsw_input_name_event(RM_GVKAYENNE, physical_port, io_index, io_event, KAYENNE_LPORTS,
                                 kayenne_port_of, "Kayenne");
}

BOOL kayenne_remote_setup(MEMIDX router) {
    kayenne_router_setup(router, nullptr);
    return TRUE;
}

BOOL kayenne_register() {
    COMM_HANDLERS h =
        reader_handlers(kayenne_init, kayenne_setup, kayenne_remove, kayenne_init_fnc);
    h.remote_setup = kayenne_remote_setup;
    return comm_model_driver_register(RM_GVKAYENNE, h);
}
