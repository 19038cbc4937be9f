// Binds the network subsystem into the slots of the lower layers, one slot at a time.
#include "net/bind.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/jb2file.h"
#include "cfg/vocab.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "console/reports.h"
#include "core/comled.h"
#include "core/folders.h"
#include "core/kbdcmd.h"
#include "core/supervisor.h"
#include "log/dbgcounters.h"
#include "log/logger.h"
#include "log/rmtlog.h"
#include "net/access.h"
#include "net/changeover/activation.h"
#include "net/changeover/changeover.h"
#include "net/changeover/watchdog.h"
#include "net/changeover/xover.h"
#include "net/global/gblres.h"
#include "net/identity.h"
#include "net/net.h"
#include "net/nodes.h"
#include "net/queues.h"
#include "net/setup/cfdfolder.h"
#include "net/txbuffer.h"
#include "router/router.h"
#include "tally/outputread.h"
#include "tally/tally.h"
#include "var/sysvar.h"
#include "var/varhooks.h"

// The unit identity: the AI and DI record handlers, the address files after the configuration
// load and for peers that identify themselves, the local records after an ID or address change,
// and the ID the arguments file asks for before the load.
static void net_identity_bind() {
    ZEBM_register(MSGTYPE_AI, zeb_interface_no_assign, nullptr);
    ZEBM_register(MSGTYPE_DI, TCPIP_address_create, nullptr);
    COMM_SETUP_HOOKS setup = {};
    setup.comm_setup_remote_address_files = comm_setup_remote_address_files;
    comm_setup_hooks_register(&setup);
    COMM_VAR_HOOKS var = {};
    var.comm_update_local_address_files = [](WORD id) {
        return comm_update_local_address_files(id, id, 0xFFFFFFFF, 0xFFFFFFFF);
    };
    comm_var_hooks_register(&var);
    netset_hooks.unit_address_change = zebnet_unit_address_change;
    cfgbuf_step_register("comm_interface_no_change", [] { comm_interface_no_change(); });
}

// The unit network's node table and links: the device set-up's partner question and the
// system variables of the link settings.
static void net_links_bind() {
    COMM_SETUP_HOOKS setup = {};
    setup.zebnet_partner = zebnet_partner;
    comm_setup_hooks_register(&setup);
    zebnet_variables_register();
}

// The update queues: changed crosspoints, status devices and variables go to the peer units,
// and the message buffers get their size before the pools are made.
static void net_queues_bind() {
    zebnet_queues_record_size_register();
    tally_hooks.zebnet_variable_update_request = zebnet_variable_update_request;
    tally_hooks.zebnet_sdr_update_request = zebnet_sdr_update_request;
    ROUTER_HOOKS router = {};
    router.zebnet_xpt_update_request = zebnet_xpt_update_request;
    router.zebnet_output_request = zebnet_output_request;
    router_hooks_register(&router);
}

// The changeover's decisions: the saved "~DUZURED" records, the wait of the device tasks for
// this unit to be active, the steps after the configuration load and the watchdog variable.
static void net_changeover_bind() {
    COMM_VAR_HOOKS var = {};
    var.xover_saved_status_read = xover_saved_status_read;
    var.xover_configured = xover_configured;
    comm_var_hooks_register(&var);
    COMLED_HOOKS comled = {};
    comled.cfg_setup_wait = [] { cfg_setup_wait(); };
    comled_hooks_register(&comled);
    cfgbuf_step_register("xover_watchdog_start", xover_watchdog_start);
    cfgbuf_step_register("xover_check_activate", xover_check_activate);
    sysvar_handler_register(SV_XOVER_WATCHDOG, xover_variable_hdlr, nullptr);
}

// The configuration buffer task's regular calls: the web users waiting for the partners on every
// pass, and on every quiet second the changeover's master event of the configuration console.
static void net_cfgbuf_bind() {
    cfgbuf_hooks.zebnet_wapi_user_refresh_execute = zebnet_wapi_user_refresh_execute;
    cfgbuf_hooks.console_online = ZEBcona_online;
    cfgbuf_hooks.xover_master_event = xover_master_event;
}

// The global network: the router model's events and output statuses go to its manager.
static void net_gblnet_bind() {
    ROUTER_HOOKS router = {};
    router.gblnet_event = gblnet_event;
    // Every update a reader applies passes here, changed or not: the changeover counts the
    // reads, which a takeover waits for.
    router.gblnet_status_update = [](MEMIDX router_index, MEMIDX output_index, BOOL change,
                                     const char *file, int line) {
        xover_router_read(router_index, output_index);
        _gblnet_status_update(router_index, output_index, change, file, line);
    };
    router_hooks_register(&router);
}

// The keyboard's changeover keys and the peers told of the earlier model's restart commands.
static void net_keyboard_bind() {
    kbd_commands.xover_simulate2 = xover_simulate2;
    kbd_commands.xover_simulate3 = xover_simulate3;
    kbd_commands.xover_toggle_enable = xover_toggle_enable;
    kbd_commands.zebnet_newfiles = zebnet_newfiles;
    kbd_commands.zebnet_dosboot = zebnet_dosboot;
    kbd_commands.zebnet_reboot = zebnet_reboot;
    kbd_commands.zebnet_ll3 = zebnet_ll3;
}

// The blank console session lists the units of the unit network, this unit included.
static void net_jb2file_bind() {
    jb2file_hooks.node_list = [](JB2_NODE *list, WORD max) -> WORD {
        UIP_IDIP nodes[ZEBNET_MAX_NODES] = {};
        WORD count = zebnet_node_getlist(nodes, FALSE);
        WORD n = 0;
        for (; n < count && n < max && n < ZEBNET_MAX_NODES; n++)
            list[n] = {nodes[n].id, nodes[n].ipa};
        return n;
    };
}

void net_bind() {
    COMM_SETUP_HOOKS setup = {};
    setup.zebnet_local_node_setup = zebnet_local_node_setup;
    setup.xover_local_active = [] { return xover_local_active(56); };
    comm_setup_hooks_register(&setup);
    COMLED_HOOKS comled = {};
    comled.xover_local_active = xover_local_active;
    comled_hooks_register(&comled);
    tally_hooks.xover_local_active = xover_local_active;
    tally_hooks.xover_local_B = xover_local_B;
    tally_output_read_notice = xover_router_output_read;
    // "VS" records compare their unit with the same number.
    var_hooks.my_interface_no = [] { return static_cast<int>(my_interface_no); };
    // The supervisor's housekeeping: the global network file, the partner lists, the changeover.
    supervisor_services.ndfhdl_execute = ndfhdl_execute;
    supervisor_services.xover_setup_check = _xover_setup_check;
    supervisor_services.xover_simulate3 = xover_simulate3;
    net_links_bind();
    // The changeover state: the queries above answer from it; the port LEDs ask whether this
    // unit is standby, and every log line opens with its side and state.
    COMLED_HOOKS standby = {};
    standby.xover_local_mode = xover_local_mode;
    comled_hooks_register(&standby);
    log_marks.xover_zeb_a_or_b_text = xover_zeb_a_or_b_text;
    log_marks.xover_zeb_active_text = xover_zeb_active_text;
    // The queries read the partner answer without a lock: it is taken again after each refresh
    // of the partner lists.
    supervisor_services.zebnet_partner_list_refresh = [] {
        zebnet_partner_list_refresh();
        xover_partner_refresh();
    };
    net_identity_bind();
    // The global network's debug counters, for the debug pages and the counter clear.
    debug_counters_register("gblnet_debug_event", gblnet_debug_event, sizeof gblnet_debug_event);
    debug_counters_register("gblnet_debug_mgr_event", gblnet_debug_mgr_event,
                            sizeof gblnet_debug_mgr_event);
    net_queues_bind();
    net_changeover_bind();
    net_cfgbuf_bind();
    net_gblnet_bind();
    net_keyboard_bind();
    net_jb2file_bind();
    // A new configuration folder from the file service; the remote logger's connections pass
    // the access list.
    fileuser_services.cfd_newfolder = SetupZEB_cfd_newfolder;
    rmtlog_tcp_hooks.admit = [](WORD socket) {
        return access_console_accept(10022, "Remote logger", socket);
    };
}
