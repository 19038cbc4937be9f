// The switchboard from a status device to its driver. It keeps only the entries drivers
// register per type; what each type does with an evaluation request, a change post and a
// local-change test is fixed here in one table over the 60 types.
#include "statdev/dispatch.h"

#include <array>
#include <mutex>

#include "comm/ports.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/types.h"
#include "tally/tally.h"
#include "util/hooktable.h"
#include "util/strings.h"
#include "var/varhooks.h"

namespace {

// What an evaluation request of a status device does, by type.
enum class Eval : BYTE {
    unsupported,       // warning "tvar not supported for display type", TRUE
    silent,            // nothing, TRUE
    tally_task,        // the tally task evaluates the device itself
    entry,             // the type's entry; TRUE whatever it answers
    entry_result,      // the type's entry; its answer
    port_idx_result,   // the entry with the driver's port index (none: software error); its answer
    port_idx_or_clear, // with a port index the entry's answer; without, the device keeps none
};

// What a change post does, by type.
enum class Post : BYTE { nothing, entry, fatal };

struct TypeRow {
    Eval eval;
    Post post;
    BOOL command_variable; // the local-change test reads the "DE" command variable
};

constexpr TypeRow row(Eval e, Post p = Post::entry, BOOL cmdvar = FALSE) {
    return {e, p, cmdvar};
}

// Records make Zandar windows of type 9 ("6" reads as 9, on row 107): the tally task evaluates
// them as it does type 8, or their texts would never change.
constexpr std::array<TypeRow, _SD_KOQ_MAXTYPE> type_rows = {{
    row(Eval::unsupported, Post::nothing),           // 0 SD_NULL
    row(Eval::entry),                                // 1 SD_KOQ_3COLOUR
    row(Eval::entry),                                // 2 SD_KOQ_2COLOUR
    row(Eval::entry),                                // 3 SD_KOQ_1COLOUR
    row(Eval::unsupported, Post::nothing),           // 4 SD_KOQ_STATIC
    row(Eval::entry),                                // 5 SD_KOQ_3590
    row(Eval::tally_task),                           // 6 SD_KOQ_KALEIDO
    row(Eval::entry, Post::entry, TRUE),             // 7 SD_KOQ_AVENUE
    row(Eval::tally_task, Post::entry, TRUE),        // 8 SD_KOQ_ZANDAR
    row(Eval::tally_task, Post::entry, TRUE),        // 9 SD_KOQ_6603
    row(Eval::silent, Post::fatal),                  // 10 SD_KOQ_PROBEL
    row(Eval::entry),                                // 11 SD_5910
    row(Eval::silent, Post::fatal),                  // 12 SD_ROUTER
    row(Eval::unsupported, Post::entry, TRUE),       // 13 SD_KOQ_QRMVCOM
    row(Eval::entry, Post::entry, TRUE),             // 14 SD_KOQ_QRMVNET
    row(Eval::entry, Post::entry, TRUE),             // 15 SD_KOQ_QRMVFRM
    row(Eval::port_idx_or_clear, Post::entry, TRUE), // 16 SD_KOQ_KLDK2NET
    row(Eval::port_idx_or_clear, Post::entry, TRUE), // 17 SD_KOQ_KLDK2FRM
    // Barco walls and sources go to their wall's task, which evaluates them: without it names
    // and tallies would change only with the 20 s heartbeat and layouts never.
    row(Eval::entry),                                // 18 SD_KOQ_BARCONET
    row(Eval::entry),                                // 19 SD_KOQ_BARCOSRC
    row(Eval::tally_task, Post::entry, TRUE),        // 20 SD_KOQ_9050
    row(Eval::port_idx_or_clear, Post::entry, TRUE), // 21 SD_KOQ_KLDALTONET
    row(Eval::port_idx_or_clear, Post::entry, TRUE), // 22 SD_KOQ_KLDALTOFRM
    row(Eval::entry),                                // 23 SD_KOQ_TSL
    row(Eval::entry_result),                         // 24 SD_KOQ_3590NET
    row(Eval::entry_result),                         // 25 SD_KOQ_3590FRM
    row(Eval::entry),                                // 26 SD_KOQ_AVTK
    row(Eval::unsupported),                          // 27 SD_KOQ_ZEBTM
    row(Eval::entry),                                // 28 SD_KOQ_XUN4
    row(Eval::entry_result),                         // 29 SD_KOQ_VIPNET
    row(Eval::silent, Post::nothing),                // 30 SD_5911DEV
    row(Eval::entry),                                // 31 SD_5911GPO
    row(Eval::entry),                                // 32 SD_KOQ_CENTRIO
    row(Eval::entry_result),                         // 33 SD_KOQ_XUN4HD
    row(Eval::entry),                                // 34 SD_KOQ_ACOS
    row(Eval::port_idx_result),                      // 35 SD_KOQ_TSLC
    row(Eval::port_idx_result),                      // 36 SD_KOQ_TSLS
    row(Eval::port_idx_result),                      // 37 SD_KOQ_TSLU
    row(Eval::entry_result, Post::entry, TRUE),      // 38 SD_KOQ_FOURAE
    row(Eval::entry),                                // 39 SD_KOQ_TSLA
    // TDC displays are evaluated like Thomson ones: their driver queues the device once and
    // its port task evaluates it. Without this row they would show an empty text for ever.
    row(Eval::entry),                 // 40 SD_KOQ_TDCA
    row(Eval::silent, Post::nothing), // 41 SD_VGPIDEV
    row(Eval::entry),                 // 42 SD_VGPIOUT
    row(Eval::entry),                 // 43 SD_5910V
    row(Eval::silent, Post::fatal),   // 44 SD_QRRPP
    row(Eval::entry),                 // 45 SD_KOQ_THMA
    row(Eval::entry),                 // 46 SD_KOQ_GSWR
    row(Eval::port_idx_result),       // 47 SD_KOQ_PRD2
    row(Eval::entry_result),          // 48 SD_KOQ_HVNET
    row(Eval::entry_result),          // 49 SD_KOQ_HVFRM
    row(Eval::entry),                 // 50 SD_KOQ_LOGGER
    row(Eval::entry),                 // 51 SD_TMVCTRL
    row(Eval::entry),                 // 52 SD_KOQ_LOGSRV
    row(Eval::port_idx_result),       // 53 SD_KOQ_TSL5U
    row(Eval::silent, Post::nothing), // 54 SD_TCP5911DEV
    row(Eval::entry),                 // 55 SD_TCP5911GPO
    row(Eval::entry),                 // 56 SD_KOQ_KLDKMXNET
    // A KMX node refuses its UMDs' evaluations until it runs: the refusal counts, so the tally
    // engine asks again once it does, as for the K2 and Alto nodes.
    row(Eval::entry_result),    // 57 SD_KOQ_KLDKMXFRM
    row(Eval::port_idx_result), // 58 SD_KOQ_TSL5C
    row(Eval::entry),           // 59 SD_KOQ_LOGWSC
}};

// Entries are registered at start-up and read by every evaluating thread.
std::mutex entries_lock;
std::array<STATDEV_TYPE_ENTRIES, _SD_KOQ_MAXTYPE> entries = {};

STATDEV_DISPATCH_HOOKS default_hooks = {};

BOOL dispatch_debug() {
    return tally_debug() && (debug_output_verbosity & 1);
}

// The fields the switchboard reads, under the record's read lock. FALSE for an index that
// names no record in use (a device deleted meanwhile, or none at all).
struct DeviceFields {
    DWORD type;
    PPORT pport;
    WORD port_idx;
};
BOOL read_fields(SDVIDX statdev_index, DeviceFields *out) {
    if (!sdvalloc_device_in_use(statdev_index))
        return FALSE;
    statdev_lockr sdv(statdev_index);
    if (!sdv)
        return FALSE;
    *out = {sdv->type, sdv->physical_port, sdv->port_idx};
    return TRUE;
}

void warn_at(const char *text, const char *file, int line) {
    _report_error(ERR_WARNING, text, file, line, FALSE, FALSE);
}

} // namespace

STATDEV_DISPATCH_HOOKS statdev_dispatch_hooks = default_hooks;

void statdev_dispatch_hooks_register(const STATDEV_DISPATCH_HOOKS *hooks) {
    if (hooks)
        hook_table_take(statdev_dispatch_hooks, *hooks);
}

BOOL statdev_type_entries_register(SDTYPE type, const STATDEV_TYPE_ENTRIES *given) {
    if (type >= _SD_KOQ_MAXTYPE) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(entries_lock);
    entries[type] = given ? *given : STATDEV_TYPE_ENTRIES{};
    return TRUE;
}

BOOL statdev_type_evaluated(SDTYPE type) {
    return type < _SD_KOQ_MAXTYPE && type_rows[type].eval != Eval::unsupported;
}

STATDEV_TYPE_ENTRIES statdev_type_entries(SDTYPE type) {
    if (type >= _SD_KOQ_MAXTYPE)
        return {};
    std::lock_guard<std::mutex> hold(entries_lock);
    return entries[type];
}

void statdev_dispatch_bind() {
    // A timed variable bound to a display asks for its evaluation when its time runs out; the
    // binding's model is the device's type.
    var_hooks.statdev_evaluation_request = [](WORD display_type, int display_model, WORD pport,
                                              WORD port_idx, DWORD display_index) {
        _statdev_evaluation_request(static_cast<UNIT_TYPE>(display_type),
                                    static_cast<DWORD>(display_model), pport, port_idx,
                                    display_index, __FILE__, __LINE__);
    };
}

BOOL _statdev_evaluation_request(UNIT_TYPE unit_type, DWORD type, PPORT pport, WORD port_idx,
                                 DEVIDX device_index, const char *file, int line) {
    // The index check only knows the kinds that carry an index; kind 0 is warned about below
    // rather than stopping the unit in the check.
    if (unit_type >= EXP_STATDEV && unit_type <= EXP_BUTTON)
        statdev_index_is_valid(unit_type, device_index, TRUE);
    if (dispatch_debug())
        dbg_printf("\n%s %d: dt=%d mod=%d ppt=%d idx=0x%x ", file, line, unit_type,
                   static_cast<int>(type), pport, static_cast<unsigned>(device_index));
    if (unit_type == EXP_NULL) {
        warn_at("TVAR dspytype unknown", file, line);
        return TRUE;
    }
    // A controlled output is the tally task's whatever type and port come with it.
    if (unit_type == EXP_ROPC) {
        if (dispatch_debug())
            dbg_printf("\n%s %d: (ROC) idx=0x%x ", file, line, static_cast<unsigned>(device_index));
        tally_task_calls.single_evaluation(EXP_ROPC, device_index, file, line);
        return TRUE;
    }
    if (type == _SD_KOQ_MAXTYPE) {
        warn_at("TVAR sdvtype unknown", file, line);
        return TRUE;
    }
    if (unit_type != EXP_STATDEV)
        return TRUE;
    if (type >= _SD_KOQ_MAXTYPE) {
        _report_error(ERR_FATAL, "Evaluation request: sdv type out of range ", file, line, FALSE,
                      FALSE);
        return TRUE;
    }
    if (dispatch_debug())
        dbg_printf("\n%s %d: (SDV) mod=%d ppt=%d pidx=%d idx=0x%x ", file, line,
                   static_cast<int>(type), pport, port_idx, static_cast<unsigned>(device_index));

    const TypeRow &r = type_rows[type];
    switch (r.eval) {
    case Eval::unsupported:
        warn_at("tvar not supported for display type", file, line);
        return TRUE;
    case Eval::silent:
        return TRUE;
    case Eval::tally_task:
        tally_task_calls.single_evaluation(unit_type, device_index, file, line);
        return TRUE;
    case Eval::port_idx_result:
        if (port_idx == 0xFFFF) {
            // The driver has not taken the device, or has let it go: one being set up, deleted
            // or made again while a change was on its way, or a frame that waits for its
            // chassis. Nothing to evaluate; its driver asks again once it takes the device.
            if (dispatch_debug())
                dbg_printf("\n%s %d: idx=0x%x not taken by its driver ", file, line,
                           static_cast<unsigned>(device_index));
            return TRUE;
        }
        break;
    case Eval::port_idx_or_clear: {
        if (port_idx == 0xFFFF) {
            // Not taken by its driver yet: it keeps no port index and is not evaluated. The
            // record is written only when it says otherwise, so a caller reading the port
            // meanwhile (the usual case: the index came from the record) takes no write lock.
            DeviceFields f;
            if (read_fields(device_index, &f) && f.port_idx != 0xFFFF) {
                statdev_lockw sdv(device_index);
                if (sdv)
                    sdv->port_idx = 0xFFFF;
            }
            return TRUE;
        }
        break;
    }
    case Eval::entry:
    case Eval::entry_result:
        break;
    }
    STATDEV_TYPE_ENTRIES e = statdev_type_entries(static_cast<SDTYPE>(type));
    if (!e.evaluation_request)
        return TRUE; // no driver for the type yet
    BOOL answer = e.evaluation_request(unit_type, static_cast<SDTYPE>(type), pport, port_idx,
                                       device_index, file, line);
    switch (r.eval) {
    case Eval::entry_result:
    case Eval::port_idx_result:
    case Eval::port_idx_or_clear:
        return answer;
    default:
        return TRUE;
    }
}

BOOL statdev_evaluation_info(SDVIDX statdev_index, DWORD *type, PPORT *pport, WORD *port_idx) {
    DeviceFields f = {0, 0, 0xFFFF};
    BOOL found = read_fields(statdev_index, &f);
    *type = f.type;
    *pport = f.pport;
    *port_idx = f.port_idx;
    return found;
}

BOOL statdev_evaluation_request2(SDVIDX statdev_index) {
    DWORD type;
    PPORT pport;
    WORD port_idx;
    if (!statdev_evaluation_info(statdev_index, &type, &pport, &port_idx))
        return TRUE; // gone: nothing to evaluate
    return statdev_evaluation_request(EXP_STATDEV, type, pport, port_idx, statdev_index);
}

void _statdev_change_post(SDVIDX statdev_index, BOOL, const char *file, int line) {
    DeviceFields f;
    if (!read_fields(statdev_index, &f))
        return; // deleted meanwhile: nobody shows it any more
    if (f.type >= _SD_KOQ_MAXTYPE) {
        _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
        return;
    }
    switch (type_rows[f.type].post) {
    case Post::nothing:
        return;
    case Post::fatal:
        // These types have no device model: no such device can exist.
        _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
        return;
    case Post::entry:
        break;
    }
    STATDEV_TYPE_ENTRIES e = statdev_type_entries(static_cast<SDTYPE>(f.type));
    if (e.change_post)
        e.change_post(statdev_index, f.port_idx, file, line);
}

BOOL statdev_local_change(SDVIDX statdev_index) {
    DeviceFields f;
    if (!read_fields(statdev_index, &f))
        return FALSE;
    if (f.type >= _SD_KOQ_MAXTYPE || f.type == SD_KOQ_PROBEL || f.type == SD_ROUTER) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    if (!type_rows[f.type].command_variable)
        return FALSE;
    return statdev_command_variable(statdev_index, 1);
}

void statdev_output_remove(SDVIDX statdev_index) {
    DeviceFields f;
    if (read_fields(statdev_index, &f)) {
        // The networked GPI kinds (5911 boards and outputs, virtual ones) are the ports' one
        // list, through the model of the type.
        if (f.type < _SD_KOQ_MAXTYPE && comm_gpio_networked(statdev_lookup[f.type].model) &&
            statdev_dispatch_hooks.dio5911_output_remove)
            statdev_dispatch_hooks.dio5911_output_remove(statdev_index);
    }
    // The board task and the drivers finish with the device before its record goes.
    exec_task_delay(0, 200);
}

BOOL statdev_device_text_compare(SDVIDX statdev_index, const char *text) {
    if (!text || !sdvalloc_device_in_use(statdev_index))
        return FALSE;
    statdev_lockw sdv(statdev_index);
    if (!sdv)
        return FALSE;
    WORD change = 0;
    strncmpcpy(sdv->text[1], text, STATDEV_TEXT_SIZE - 1, &change);
    return change != 0;
}

void statdev_device_info_set() {}
