// Binds the tally engine into the slots of the lower layers that ask it. Each slot is set on
// its own, so other owners of a table keep theirs.
#include "tally/bind.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/vocab.h"
#include "core/comled.h"
#include "core/kbdcmd.h"
#include "log/dbgcounters.h"
#include "memory/pgmmem.h"
#include "router/router.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/expvar.h"
#include "tally/kwgpi.h"
#include "tally/kwrouter.h"
#include "tally/sdvtally.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/tarea.h"
#include "tally/task.h"
#include "tally/trace.h"
#include "util/clocktime.h"
#include "util/strings.h"
#include "var/sysvar.h"
#include "var/varhooks.h"

namespace {

void change_list_update(MEMIDX index, BYTE type, const char *file, int line) {
    _tally_queue_change_list_update(index, type, file, line);
}

void router_object_insert(WORD count, DWORD input_object, BYTE input_type, DWORD output_object,
                          BYTE output_type, const char *file, int line) {
    _tally_queue_object_insert(count, static_cast<WORD>(input_object), input_type, output_object,
                               output_type, file, line);
}

const char *router_type_name(BYTE type) {
    return tally_queue_type_name(type);
}

WORD router_output_object_name(DWORD index, BYTE type, char *buffer, WORD size) {
    if (!buffer || size == 0)
        return 0;
    _tally_output_object_name(index, type, buffer, size, __FILE__, __LINE__);
    return _strnlen(buffer, size);
}

void router_slots() {
    ROUTER_HOOKS hooks = {};
    hooks.tally_calc_post = [](WORD origin, const char *file, int line) {
        tally_task_calls.calc_post(origin, file, line);
    };
    hooks.tally_change_list_update = change_list_update;
    hooks.tally_selection_change_list_update = [](MEMIDX output, const char *file, int line) {
        _tally_queue_change_list_selection_update(output, file, line);
    };
    hooks.tally_object_insert = router_object_insert;
    hooks.tally_queue_type_name = router_type_name;
    hooks.tally_output_object_name = router_output_object_name;
    hooks.tally_start_time = &tally_start_time;
    hooks.signal_source = signal_source;
    hooks.signal_destination_disconnect = signal_destination_disconnect;
    hooks.signal_source_disconnect = signal_source_disconnect;
    hooks.signal_output_delete = signal_output_delete;
    hooks.get_signal_name = signal_hook_name;
    hooks.tally_output_object_request_evaluate = _tally_queue_output_object_request_evaluate;
    hooks.tally_refresh_request = _tally_refresh_request;
    hooks.tally_queue_evaluation_request = tally_queue_evaluation_request;
    hooks.tally_onair_trace_request = tally_onair_trace_request;
    hooks.tally_update_queue_refresh_request = tally_update_queue_refresh_request;
    hooks.tally_queue_type_name2 = tally_queue_type_name2;
    hooks.tally_input_object_name2 = tally_input_object_name2;
    hooks.trace_and_migrate_event = trace_and_migrate_event;
    hooks.onair_destination_init = onair_destination_init;
    router_hooks_register(&hooks);
}

void variable_slots() {
    var_hooks.tally_queue_object_insert = [](WORD varidx, BYTE input_type, DWORD tooidx,
                                             WORD tootype, const char *file, int line) {
        _tally_queue_object_insert(1, varidx, input_type, tooidx, static_cast<BYTE>(tootype), file,
                                   line);
    };
    var_hooks.tally_queue_change_list_update = [](WORD varidx, BYTE input_type) {
        _tally_queue_change_list_update(varidx, input_type, __FILE__, __LINE__);
    };
    var_hooks.tally_queue_type_name = tally_queue_type_name;
    var_hooks.tally_output_object_name = [](DWORD index, int type, char *buffer, WORD length) {
        _tally_output_object_name(index, static_cast<BYTE>(type), buffer, length, __FILE__,
                                  __LINE__);
    };
}

// The tally task's own: the configuration buffer starts it and asks for passes and refreshes,
// the variables post changes, the link monitor posts link changes and asks for a full
// evaluation when a device came online.
void task_slots() {
    cfgbuf_hooks.tally_setup = tally_setup;
    cfgbuf_hooks.tally_calc_post2 = [](int origin) {
        _tally_calc_post2(static_cast<WORD>(origin), __FILE__, __LINE__);
    };
    cfgbuf_hooks.tally_evaluate_request = tally_evaluate_request;
    var_hooks.tally_calc_post2 = [](int origin) {
        _tally_calc_post2(static_cast<WORD>(origin), __FILE__, __LINE__);
    };
    COMLED_HOOKS comled = {};
    comled.tally_calc_post = _tally_calc_post;
    comled.tally_evaluate_all_request = _tally_evaluate_all_request;
    comled_hooks_register(&comled);
}

} // namespace

void tally_slots_bind() {
    router_slots();
    variable_slots();
    ZEBM_register(MSGTYPE_DS, _signal_create, signal_message_remove);
    ZEBM_register(MSGTYPE_TA, tally_type_create, nullptr);
    sysvar_handler_register(SV_CTLFNC_VERSION, trace_variable_hdlr, nullptr);
    // The keyword table is read-only once evaluations run: fill it before the start-up chain.
    exp_text_keywords_register();
    exp_var_keywords_register();
    exp_router_keywords_register();
    exp_gpi_keywords_register();
}

void tally_bind() {
    pgm_mem_record_size_register("reference", sizeof(REFERENCE));
    pgm_mem_record_size_register("signal", sizeof(SIGNAL));
    pgm_mem_record_size_register("exp", sizeof(EXP));
    tally_slots_bind();
    task_slots();
    // The status report waits' counters, for the debug pages and the counter clear.
    debug_counters_register("SDRwaitEvent", SDRwaitEvent, sizeof SDRwaitEvent);
    // The keyboard's tally dumps.
    kbd_commands.tally_index_clear = tally_index_clear;
    kbd_commands.dump_expression_trace = dump_expression_trace;
    // Dated events ask the tally engine to evaluate and are refreshed by the configuration
    // buffer task.
    clocktime_hooks.request_evaluate = _tally_queue_output_object_request_evaluate;
    clocktime_hooks.is_tally_task = is_tally_task;
    clocktime_hooks.type_name = tally_queue_type_name;
    cfgbuf_step_register("clocktime_refresh", clocktime_refresh);
}
