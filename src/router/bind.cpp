// Binds the router model into the slots of the lower layers that ask it: record handlers, the
// preferences and output-control variable rows, the crosspoint-store step of the buffer task,
// the comm, link monitor, cfg, variable and tally tables, and the supervisor's router services.
// Each slot is set on its own, so other owners of a table keep theirs.
#include "router/bind.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/vocab.h"
#include "comm/commvar.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "core/comled.h"
#include "core/supervisor.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/rdef.h"
#include "router/roc.h"
#include "router/routerio.h"
#include "router/xptstore.h"
#include "tally/tally.h"
#include "var/sysvar.h"
#include "var/varhooks.h"

namespace {

// Device set-up asks for a router's IP ports by index; the ports come from its model and format.
BOOL setup_router_ipport(MEMIDX router, WORD *ipport1, WORD *ipport2) {
    char format[ROUTER_FORMAT_SIZE] = "";
    get_router_comm_format(router, format, sizeof format);
    return router_get_ipport(router_model(router), router, format, ipport1, ipport2);
}

// The comm layer names a router and wants its index: found, or created on demand.
MEMIDX router_index_of(const char *name) {
    MEMIDX router = NULL_MEMIDX;
    return get_router_index(name, &router) == RETVAL_FAIL ? NULL_MEMIDX : router;
}

WORD port_router_name(MEMIDX router, char *name, WORD size) {
    return get_router_name(name, size, router);
}

void record_handlers() {
    ZEBM_register(MSGTYPE_DR, router_create, nullptr);
    ZEBM_register(MSGTYPE_PRR, router_name_migrate, nullptr);
    ZEBM_register(MSGTYPE_RI, router_input_create, nullptr);
    ZEBM_register(MSGTYPE_RO, router_output_create, nullptr);
    ZEBM_register(MSGTYPE_SN, router_input_name, router_input_name_remove);
    ZEBM_register(MSGTYPE_DN, router_output_name, router_output_name_remove);
    ZEBM_register(MSGTYPE_PRI, router_input_name_migrate, nullptr);
    ZEBM_register(MSGTYPE_PRO, router_output_name_migrate, nullptr);
    ZEBM_register(MSGTYPE_LSN, router_input_local_name, nullptr);
    ZEBM_register(MSGTYPE_LDN, router_output_local_name, nullptr);
    ZEBM_register(MSGTYPE_OC, router_control, nullptr);
}

// Output control: its system variables, the "VS" handler's writes to a controlled output's
// variables, its half of the tally engine's reference hook, and the take side's own slots.
void output_control_slots() {
    sysvar_handler_register(SV_ROUTEROC_SETUP, router_control_variable_hdlr, nullptr);
    sysvar_handler_register(SV_ROUTEROC_TAKE, router_control_variable_hdlr, nullptr);
    var_hooks.roc_variable_write = roc_variable_write;
    tally_reference_update_register(TOOBJ_ROC, roc_query_reference_update);
    roc_take_bind();
}

void comm_slots() {
    COMM_ROUTER_QUERIES queries = {};
    queries.router_netrouter_get = router_netrouter_get;
    queries.router_netrouter_get2 = router_netrouter_get2;
    queries.router_model = router_model;
    comm_router_queries_register(&queries);

    COMM_PORT_HOOKS port = {};
    port.get_router_name = port_router_name;
    port.router_get_device_address = router_get_device_address;
    comm_port_hooks_register(&port);

    COMM_SETUP_HOOKS setup = {};
    setup.router_get_ipport = setup_router_ipport;
    setup.router_is_remote = router_is_remote;
    setup.router_outputs_init = router_outputs_init;
    setup.router_io_words_clear = router_io_words_clear;
    setup.get_router_index = router_index_of;
    setup.router_model = router_model;
    setup.router_port = router_physical_port;
    comm_setup_hooks_register(&setup);

    COMM_VAR_HOOKS var = {};
    var.router_netrouter_clear_all = router_netrouter_clear_all;
    var.router_netrouter_set = router_netrouter_set;
    var.get_router_index = router_index_of;
    var.router_oc_enable_time = router_oc_enable_time;
    var.router_input_host_model = router_input_host_model;
    var.router_input_host_pport = router_input_host_pport;
    var.router_input_host = router_input_host;
    var.router_port_idx_retrieve = router_port_idx_retrieve;
    comm_var_hooks_register(&var);
}

} // namespace

void router_bind() {
    record_handlers();
    sysvar_handler_register(SV_ROUTER_PREFS, nullptr, router_prefs_save);
    cfgbuf_step_register("router_xpt_refresh", router_xpt_refresh);
    cfgbuf_hooks.router_xpt_store_execute = router_xpt_store_execute;
    COMLED_HOOKS comled = {};
    comled.router_oc_reset = router_oc_reset;
    comled_hooks_register(&comled);
    comm_slots();
    output_control_slots();
    supervisor_services.get_device_physical_port = get_device_physical_port;
    supervisor_services.router_destroy = router_destroy;
}
