// Binds the GPI port model and the 5910 boards into the lower layers, slot by slot: the record
// handlers, the configuration events of the router model and the status devices, the buffer
// task's configuration pass, the tally engine's GPI slots, the task check and the changeover.
#include "gpi/bind.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/vocab.h"
#include "comm/devmodel.h"
#include "console/debug/dbgport.h"
#include "exec/taskcheck.h"
#include "gpi/boards/dio5910.h"
#include "gpi/boards/dio5911.h"
#include "gpi/gpikeys.h"
#include "gpi/gpiport.h"
#include "gpi/line21/qrl21.h"
#include "gpi/panelbus/qrrpp.h"
#include "log/dbgcounters.h"
#include "net/changeover/activation.h"
#include "router/router.h"
#include "statdev/dispatch.h"
#include "statdev/record.h"
#include "statdev/statdev.h"

void gpi_bind() {
    // The remote panel bus: its row, and the port model's slots for bus ports.
    COMM_HANDLERS rpp = {};
    rpp.init = qrrpp_init;
    rpp.setup = qrrpp_setup;
    rpp.remove = qrrpp_remove;
    rpp.register_port = router_register;
    rpp.lock = null_prelock;
    rpp.init_fnc = [](PPORT, MEMIDX, MEMIDX, WORD) -> BOOL { return TRUE; };
    rpp.remote_setup = [](MEMIDX) -> BOOL { return TRUE; };
    rpp.take = [](COMTAKE_EVENT, MEMIDX, MEMIDX, WORD, const MEMIDX *) -> BOOL { return TRUE; };
    rpp.change = qrrpp_change_fnc;
    rpp.update = null_update_fnc;
    rpp.report = qrrpp_status_report;
    comm_model_driver_register(RM_QRRPP, rpp);
    // The line-21 decoders: their row.
    COMM_HANDLERS l21 = {};
    l21.init = qrl21_init;
    l21.setup = qrl21_setup;
    l21.remove = qrl21_remove;
    l21.register_port = router_register;
    l21.lock = null_prelock;
    l21.init_fnc = qrl21_init_fnc;
    l21.remote_setup = null_remote_setup_fnc;
    l21.take = null_take_fnc;
    l21.change = null_change_fnc;
    l21.update = null_update_fnc;
    l21.report = qrl21_status_report;
    comm_model_driver_register(RM_QRL21, l21);
    gpi_board_hooks.qrrpp_inputs_setup = qrrpp_inputs_setup;
    gpi_board_hooks.qrrpp_device_setup = qrrpp_device_setup;
    gpi_board_hooks.qrrpp_output_setup = qrrpp_output_setup;
    gpi_board_hooks.qrrpp_output_remove = qrrpp_output_remove;
    gpi_board_hooks.qrrpp_output_update = qrrpp_output_update;
    gpi_board_hooks.qrrpp_evaluation_request = qrrpp_evaluation_request;
    gpi_board_hooks.input_read[1] = qrrpp_input_read;
    gpi_board_hooks.input_change_flag_read[1] = qrrpp_input_change_flag_read;
    gpi_board_hooks.input_toggle_read[1] = qrrpp_input_toggle_read;
    gpi_board_hooks.input_mixer_group_read[1] = qrrpp_input_mixer_group_read;
    gpi_board_hooks.input_select_group_read[1] = qrrpp_input_select_group_read;
    gpi_board_hooks.input_status_reset[1] = qrrpp_input_status_reset;
    dbg_page_line_dump[DBG_SCREEN_DUMP_RPP_INFO] = rpp_debug_line;
    dbg_page_line_dump[DBG_SCREEN_DUMP_QRRPP] = qrrpp_debug_line;
    // The networked 5911 boards: their rows and the port model's slots for port 13.
    dio5911_bind();
    gpi_board_hooks_fill();
    ZEBM_register(MSGTYPE_DG, gpiport_port_create, nullptr);
    ZEBM_register(MSGTYPE_DT, gpiport_device_type, nullptr);
    ZEBM_register(MSGTYPE_GN, gpiport_input_name_define, nullptr);
    ZEBM_register(MSGTYPE_DP, dio5910_port_create, nullptr);
    router_hooks.gpiport_event = gpiport_event;
    router_hooks.gpi_output_destroy = qrl21_output_destroy;
    statdev_record_hooks.gpiport_event = gpiport_event;
    cfgbuf_hooks.gpiport_configure = gpiport_configure;
    taskcheck_hooks.gpiport_setup_wait_in_progress = gpiport_setup_wait_in_progress;
    gpiport_tally_bind();
    debug_counters_register("gpiport_debug_event", gpiport_debug_event, sizeof gpiport_debug_event);
    debug_counters_register("dio5910_event", dio5910_event, sizeof dio5910_event);
    gpikeys_bind();
    // The GPI output rows: set-up, removal and update go through the port model.
    COMM_HANDLERS outputs = {};
    outputs.setup = gpiport_output_setup;
    outputs.remove = gpiport_output_remove;
    outputs.update = gpiport_output_update;
    outputs.change = dio5910_change_fnc;
    comm_model_driver_register(RM_DIO5910A, outputs);
    comm_model_driver_register(RM_DIO5910V, outputs);
    // The GPI output types: the framework's evaluation requests and change posts go through
    // the port model to the port's board layer.
    STATDEV_TYPE_ENTRIES gpo = {};
    gpo.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD, SDVIDX device,
                                const char *, int) -> BOOL {
        gpiport_evaluation_request(unit_type, type, pport, device);
        return TRUE;
    };
    gpo.change_post = [](SDVIDX device, WORD, const char *file, int line) {
        _gpiport_change_post(device, file, line);
    };
    for (SDTYPE t : {SD_5910, SD_5911GPO, SD_VGPIOUT, SD_5910V, SD_TCP5911GPO})
        statdev_type_entries_register(t, &gpo);
}
