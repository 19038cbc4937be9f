// Questions about device models answered from the device-model table, the null handlers, driver
// registration into a row, router output control's per-model choices and the network-router
// rules. Owns the network-router switch and the router-model queries the rules depend on.
#include "comm/devmodel.h"

#include "comm/devsetup.h"
#include "comm/ip/tcpip.h"

#include <cctype>
#include <cstring>

#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/hooktable.h"

const WORD max_device_model = NUM_DEVICE_MODEL;

const std::array<WORD, COMHDL_NONE> comm_comhdl_size = {NUM_SOCKETS, 64, 64, 64, 80, 8, 21};

const std::array<COMM_ROUTEROC_PARAM, 4> comm_routeroc_param = {{
    {500, 3, 0},
    {15000, 2, 0},
    {3000, 2, 0},
    {2000, 3, 0},
}};

BOOL comm_netrouter_enable = FALSE;

namespace {

constexpr int DEBUG_COMM_TAKE = 0xF;

BOOL no_router_mark(MEMIDX) {
    return FALSE;
}
BOOL no_router_mark_by_name(const char *) {
    return FALSE;
}
WORD no_router_model(MEMIDX) {
    return 0xFFFF;
}
constexpr COMM_ROUTER_QUERIES router_defaults = {no_router_mark, no_router_mark_by_name,
                                                 no_router_model};
COMM_ROUTER_QUERIES router_queries = router_defaults;

bool in_table(WORD model) {
    return model < max_device_model;
}

// The attribute test of the accessors that the caller may pass any model: out of range is FALSE.
BOOL has_attribute(WORD model, DWORD attribute) {
    return in_table(model) && (comm_models[model].attrib & attribute) ? TRUE : FALSE;
}

// The attribute test of the accessors whose callers guarantee the range: out of range is an
// internal fault, reported, and FALSE.
BOOL checked_attribute(WORD model, DWORD attribute) {
    if (!in_table(model)) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    return (comm_models[model].attrib & attribute) ? TRUE : FALSE;
}

BOOL checked_attribute_clear(WORD model, DWORD attribute) {
    if (!in_table(model)) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    return (comm_models[model].attrib & attribute) ? FALSE : TRUE;
}

const char *display_name(WORD model, const char *COM_MODEL::*field) {
    if (!in_table(model))
        return "?";
    const char *text = comm_models[model].*field;
    return (text && text[0]) ? text : nullptr;
}

BOOL has_take_handler(WORD model) {
    COMM_TAKE_HDLR take = comm_models[model].hdlr.take;
    return (take && take != null_take_fnc) ? TRUE : FALSE;
}

// The router's net-router mark: by name when one is given, else by index (none for 0xFFFF).
BOOL router_marked(const char *router_name, MEMIDX router_index) {
    if (router_name)
        return router_queries.router_netrouter_get2(router_name);
    if (router_index == 0xFFFF)
        return FALSE;
    return router_queries.router_netrouter_get(router_index);
}

} // namespace

// ---- Null handlers ----

BOOL null_init() {
    report_error(ERR_INFO, "Null comm init");
    return TRUE;
}

BOOL null_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL) {
    report_error(ERR_INFO, "Null comm setup");
    return TRUE;
}

BOOL null_remove(LPORT, DEVIDX, BOOL) {
    report_error(ERR_INFO, "Null comm remove");
    return TRUE;
}

void null_register(PPORT, WORD, BOOL, COMM_INIT_FNC) {
    report_error(ERR_INFO, "Null comm register");
}

void null_prelock(BOOL) {}

BOOL null_init_fnc(PPORT, MEMIDX, MEMIDX, WORD) {
    return FALSE;
}

BOOL null_remote_setup_fnc(MEMIDX) {
    return TRUE;
}

BOOL null_take_fnc(COMTAKE_EVENT, MEMIDX, MEMIDX, WORD, const MEMIDX *) {
    return TRUE;
}

void null_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {}

BOOL null_update_fnc(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL) {
    report_error(ERR_INFO, "Null comm setup");
    return TRUE;
}

// ---- Drivers ----

BOOL comm_model_driver_register(WORD model, const COMM_HANDLERS &handlers) {
    if (!in_table(model)) {
        report_error(ERR_SOFTWARE, "Driver for a model outside the table");
        return FALSE;
    }
    COMM_HANDLERS slots = handlers;
    // These four are called without a test once the row has a driver.
    if (!slots.init)
        slots.init = null_init;
    if (!slots.setup)
        slots.setup = null_setup;
    if (!slots.lock)
        slots.lock = null_prelock;
    if (!slots.update)
        slots.update = null_update_fnc;
    comm_models[model].hdlr = slots;
    return TRUE;
}

BOOL comm_model_has_driver(WORD model) {
    return (in_table(model) && comm_models[model].hdlr.setup) ? TRUE : FALSE;
}

BOOL comm_hdlr_init() {
    // Until the drivers that call them exist, the UDP layers and event waits start here once.
    comm_transports_init();
    for (WORD model = 0; model < max_device_model; model++)
        if (comm_models[model].hdlr.init)
            comm_models[model].hdlr.init();
    return TRUE;
}

// ---- Accessors ----

WORD comm_hardware(WORD model) {
    return in_table(model) ? comm_models[model].hardware : 0;
}

BOOL comm_hardware_serial(WORD model) {
    return (in_table(model) && comm_models[model].hardware == HDW_SERIAL) ? TRUE : FALSE;
}

BOOL comm_hardware_tcpip(WORD model) {
    if (!in_table(model))
        return FALSE;
    WORD hardware = comm_models[model].hardware;
    return (hardware == HDW_TCPIP0 || hardware == HDW_TCPIP1) ? TRUE : FALSE;
}

BOOL comm_hardware_vcomm(WORD model) {
    return (in_table(model) && comm_models[model].hardware == HDW_VCOMM) ? TRUE : FALSE;
}

WORD comm_device_max_logical(WORD model) {
    return in_table(model) ? comm_models[model].max_logical : 0xFFFF;
}

BOOL comm_device_type_statdev(WORD model) {
    return has_attribute(model, CATT_DISPLAY);
}

BOOL comm_device_type_router(WORD model) {
    return has_attribute(model, CATT_ROUTER);
}

BOOL comm_device_type_server(WORD model) {
    return has_attribute(model, CATT_SERVER);
}

BOOL comm_device_type_udp(WORD model) {
    return has_attribute(model, CATT_UDP);
}

BOOL comm_network_device(WORD model) {
    return checked_attribute(model, CATT_NETWORK);
}

BOOL comm_subscreen_device(WORD model) {
    return checked_attribute(model, CATT_SUBSCREEN);
}

BOOL comm_screen_device(WORD model) {
    return checked_attribute(model, CATT_SCREEN);
}

BOOL comm_switcher(WORD model) {
    return checked_attribute(model, CATT_MIXER);
}

BOOL comm_gpio(WORD model) {
    return checked_attribute(model, CATT_GPIO);
}

BOOL comm_device_should_rx(WORD model) {
    return checked_attribute_clear(model, CATT_NORX);
}

BOOL comm_device_should_tx(WORD model) {
    return checked_attribute_clear(model, CATT_NOTX);
}

BOOL comm_device_might_not_tx(WORD model) {
    return checked_attribute(model, CATT_UNK_TX);
}

BOOL comm_device_might_not_rx(WORD model) {
    return checked_attribute(model, CATT_UNK_RX);
}

BOOL comm_network_router2(WORD model) {
    if (!checked_attribute(model, CATT_NETWORK))
        return FALSE;
    return (comm_models[model].attrib & CATT_SERIAL) ? FALSE : TRUE;
}

WORD comm_comhdl_type(WORD model) {
    if (!in_table(model)) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    return comm_models[model].iptype;
}

BOOL comm_comhdl_type_valid(WORD iptype, WORD handle) {
    if (iptype >= COMHDL_NONE) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    return handle < comm_comhdl_size[iptype] ? TRUE : FALSE;
}

BOOL comm_alarm_device(WORD model) {
    return has_attribute(model, CATT_ALMDEV);
}

BOOL comm_device_server_model(WORD model) {
    return has_attribute(model, CATT_UMDSRV);
}

BOOL comm_device_router_server_model(WORD model) {
    return has_attribute(model, CATT_RTRSRV);
}

WORD comm_device_default_ipport(WORD model) {
    return in_table(model) ? comm_models[model].ipport : 0;
}

WORD comm_device_iptype(WORD model) {
    return in_table(model) ? comm_models[model].iptype : COMHDL_NONE;
}

BOOL comm_gpi_output(WORD) {
    return FALSE;
}

BOOL comm_gpi_port(WORD) {
    return FALSE;
}

BOOL comm_device_disabled(WORD model) {
    if (model == 0xFFFF)
        return FALSE;
    if (!in_table(model)) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    return (comm_models[model].attrib & CATT_DISABLE) ? TRUE : FALSE;
}

const char *comm_device_name(WORD model) {
    if (!in_table(model)) {
        report_error(ERR_FATAL, "");
        return "";
    }
    return comm_models[model].name;
}

const char *comm_short_device_name(WORD model) {
    return display_name(model, &COM_MODEL::short_name);
}

const char *comm_long_device_name(WORD model) {
    return display_name(model, &COM_MODEL::long_name);
}

// ---- Look-ups ----

WORD comm_find_model_by_name(const char *name) {
    if (!name)
        return max_device_model;
    for (WORD model = 0; model < max_device_model; model++)
        if (strcmp(comm_models[model].name, name) == 0)
            return model;
    return max_device_model;
}

WORD comm_short_device_name_search(const char *name, WORD *code) {
    WORD matches = 0;
    if (!name)
        return 0;
    for (WORD model = 0; model < max_device_model; model++) {
        const char *short_name = comm_models[model].short_name ? comm_models[model].short_name : "";
        const char *text = name;
        bool match = true;
        for (;;) {
            while (*text && !isalnum(static_cast<unsigned char>(*text)))
                text++;
            if (!*text || !*short_name) {
                match = !*text && !*short_name;
                break;
            }
            if (*text++ != *short_name++) {
                match = false;
                break;
            }
        }
        if (match) {
            matches++;
            if (code)
                *code = model;
        }
    }
    return matches;
}

void comm_device_disable(const char *model_name) {
    WORD model = comm_find_model_by_name(model_name);
    if (in_table(model))
        comm_models[model].attrib |= CATT_DISABLE;
}

// ---- Router output control ----

BOOL comm_take(WORD router_type, COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index,
               WORD list_length, const MEMIDX *input_list) {
    if (debug_flag[DEBUG_COMM_TAKE])
        dbg_printf("\ncomm_take: ev %d rtrx %d opx %d len %d ", event, router_index, output_index,
                   list_length);
    if (!in_table(router_type) || !has_take_handler(router_type))
        return TRUE;
    return comm_models[router_type].hdlr.take(event, router_index, output_index, list_length,
                                              input_list);
}

WORD comm_routeroc_version(WORD model) {
    if (!in_table(model))
        return 2;
    if (comm_models[model].attrib & CATT_ROCV3)
        return 3;
    return has_take_handler(model) ? 1 : 2;
}

void comm_routeroc_param_setup(MEMIDX router_index, DWORD *retry_time, DWORD *retry_count,
                               DWORD *retry_restart) {
    WORD model = router_queries.router_model(router_index);
    if (!in_table(model))
        return;
    const COMM_ROUTEROC_PARAM &param = comm_routeroc_param[comm_models[model].routeroc_param];
    if (retry_time)
        *retry_time = param.retry_time;
    if (retry_count)
        *retry_count = param.retry_count;
    if (retry_restart)
        *retry_restart = param.retry_restart;
}

// ---- Network-router rules ----

BOOL comm_network_connected_router(WORD model, const char *router_name, MEMIDX router_index,
                                   BOOL locality_known, BOOL is_local) {
    if (!in_table(model)) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    DWORD attrib = comm_models[model].attrib;
    if ((attrib & CATT_SERIAL) || !(attrib & CATT_NETWORK))
        return FALSE;
    if (locality_known && is_local)
        return TRUE;
    if (router_marked(router_name, router_index))
        return TRUE;
    return (!(attrib & CATT_PRDSWR) && comm_netrouter_enable) ? TRUE : FALSE;
}

BOOL comm_zebnet_shared_router(WORD model, const char *router_name, MEMIDX router_index,
                               BOOL locality_known, BOOL is_local) {
    if (!in_table(model)) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    if (!(locality_known && is_local))
        return FALSE;
    DWORD attrib = comm_models[model].attrib;
    if ((attrib & CATT_SERIAL) || !(attrib & CATT_NETWORK))
        return TRUE;
    if (router_marked(router_name, router_index))
        return FALSE;
    if (attrib & CATT_PRDSWR)
        return TRUE;
    return comm_netrouter_enable ? FALSE : TRUE;
}

BOOL comm_network_router3(MEMIDX router_index, BOOL conditional) {
    if (router_marked(nullptr, router_index))
        return TRUE;
    if (!comm_netrouter_enable)
        return conditional;
    WORD model = router_queries.router_model(router_index);
    if (!in_table(model))
        return FALSE;
    DWORD attrib = comm_models[model].attrib;
    if (!(attrib & CATT_NETWORK))
        return FALSE;
    return (attrib & (CATT_SERIAL | CATT_PRDSWR | CATT_NO_NETROUTER)) ? FALSE : TRUE;
}

// Known locality or not, the answer is the row's network bit.
BOOL comm_network_router(WORD model, BOOL, BOOL) {
    if (!comm_netrouter_enable)
        return FALSE;
    if (!in_table(model)) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    DWORD attrib = comm_models[model].attrib;
    if (attrib & (CATT_SERIAL | CATT_NO_NETROUTER | CATT_PRDSWR))
        return FALSE;
    return (attrib & CATT_NETWORK) ? TRUE : FALSE;
}

void comm_router_queries_register(const COMM_ROUTER_QUERIES *queries) {
    if (!queries) {
        router_queries = router_defaults;
        return;
    }
    hook_table_take(router_queries, *queries);
}

// ---- Registration with the lower tiers ----

void comm_devmodel_queries_register() {
    DEVMODEL_QUERIES queries{};
    queries.comm_hardware_serial = comm_hardware_serial;
    queries.comm_gpio = comm_gpio;
    queries.comm_screen_device = comm_screen_device;
    queries.comm_device_type_router = comm_device_type_router;
    queries.comm_network_device = comm_network_device;
    // The networked display units' port-name rule belongs to their driver; the store keeps its
    // own until that driver registers.
    devmodel_queries_register(&queries);
}
