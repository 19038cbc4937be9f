// main: the start-up chain and nothing else. Binds the chain's rows of later subsystems and the
// supervisor's services to their owners, runs the chain and becomes the device supervisor.
#include "cfg/bind.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgconvert.h"
#include "cfg/identity.h"
#include "cfg/rectype.h"
#include "cfg/vocab.h"
#include "cfg/zebstate.h"
#include "comm/bind.h"
#include "comm/commvar.h"
#include "comm/dbgport.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/asyncled.h"
#include "console/bind.h"
#include "console/debug/dbgpage.h"
#include "console/extport.h"
#include "console/fmem.h"
#include "console/links/zebcona.h"
#include "console/standins.h"
#include "core/folders.h"
#include "core/kbdcmd.h"
#include "core/keyboard.h"
#include "core/leds.h"
#include "core/readback.h"
#include "core/restart.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/supervisor.h"
#include "core/syscmd.h"
#include "core/tcrled.h"
#include "core/version.h"
#include "core/zebarg.h"
#include "exec/taskcheck.h"
#include "frontpanel/bind.h"
#include "frontpanel/standins.h"
#include "gpi/bind.h"
#include "gpi/standins.h"
#include "log/crash.h"
#include "log/keys.h"
#include "log/rmtlog.h"
#include "net/access.h"
#include "net/bind.h"
#include "net/standins.h"
#include "panels/bind.h"
#include "panels/qem.h"
#include "readers/bind.h"
#include "redis/bind.h"
#include "redis/live.h"
#include "redis/redis.h"
#include "router/bind.h"
#include "router/rdef.h"
#include "router/roc.h"
#include "router/router.h"
#include "router/take.h"
#include "statdev/bind.h"
#include "statdev/clock.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "tally/bind.h"
#include "tally/exp.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "tally/trace.h"
#include "util/clocktime.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "web/api/wapi_debug.h"
#include "web/bind.h"
#include "web/http.h"
#include "web/webcomm.h"
#include "writers/bind.h"
#include "writers/units/koq_start.h"
#include "writers/units/standins.h"

// Adapts an operation without a result to a row of the chain.
template <void (*F)()> static BOOL call() {
    F();
    return TRUE;
}

struct startup_binding {
    const char *name;
    BOOL (*run)();
};

static const startup_binding bindings[] = {
    {"redis_init",
     [] {
         redis_init();
         redisasync_init();
         return TRUE;
     }},
    {"display_page_init", display_page_init},
    {"RemTermPortInit", call<RemTermPortInit>},
    {"wapi_dbgh_init", call<wapi_dbgh_init>},
    {"comm_tcpip_init",
     [] {
         comm_net_register();
         comm_tcpip_init();
         return comm_init();
     }},
    {"comtcpip_local_network_info_dump", call<comtcpip_local_network_info_dump>},
    {"redis_servers_availability",
     [] {
         redis_servers_availability();
         redis_live_init();
         return TRUE;
     }},
    {"FTPserv_init", call<FTPserv_init>},
    {"QueryZEB_init",
     [] {
         QueryZEB_init();
         SetupZEB_init();
         return TRUE;
     }},
    {"FTPserv_setup", FTPserv_setup},
    {"RemTermPortStart", call<RemTermPortStart>},
    {"sr_init", call<sr_init>},
    {"uip_init", call<uip_init>},
    {"webcomm_init", call<webcomm_init>},
    {"gblnet_init", call<gblnet_init>},
    {"gcfload_init", call<gcfload_init>},
    {"zebnet_init", zebnet_init},
    {"xover_init", call<xover_init>},
    {"ExpInit", call<ExpInit>},
    {"gpiport_init", gpiport_init},
    {"comm_setup",
     [] {
         BOOL ok = comm_setup();
         srdbg_init();
         return ok;
     }},
    {"router_init", router_init},
    {"signal_init", signal_init},
    {"statdev_init", statdev_init},
    {"koq_msg_init", koq_msg_init},
    {"koq9050_init", koq9050_init},
    {"clock_init", clock_init},
    {"tally_init", tally_init},
    {"trace_init", trace_init},
    {"dio5910_init", call<dio5910_init>},
    {"waqnet_init", call<waqnet_init>},
    {"ZEBcona_init", ZEBcona_init},
    {"comm_hdlr_init",
     []() -> BOOL {
         BOOL ok = comm_hdlr_init();
         // The serial console on physical port 1, once the device ports exist.
         return ZEBcona_port_setup() && ok ? TRUE : FALSE;
     }},
    {"ndfhdl_execute", ndfhdl_execute},
    {"console2_setup",
     [] {
         if (console2_enable)
             waqnet_server_setup2(1);
         return TRUE;
     }},
    {"gpiport_setup", call<gpiport_setup>},
    {"router_default_setup", call<router_default_setup>},
    {"web_init", call<web_init>},
    {"uip_start", call<uip_start>},
    {"ExtPortInit", call<ExtPortInit>},
    {"ExtPortStart", call<ExtPortStart>},
    {"TmPortInit", call<TmPortInit>},
    {"QueryZEB_setup",
     [] {
         QueryZEB_setup();
         SetupZEB_setup();
         return TRUE;
     }},
    {"qem_init", qem_init},
};

// The diagnostics' upward calls: the task check's waits, the remote logger's TCP layer, the
// snapshot's port names and the address read-back.
static void main_diagnostics_bind() {
    taskcheck_hooks.cfgbuf_intial_wait = []() -> BOOL { return cfgbuf_intial_wait; };
    rmtlog_tcp_hooks.install = [](const char *address, void (*callback)(WORD, WORD), WORD *socket) {
        return static_cast<int>(TCPIPInstall4(0, address, callback, 0, SERVER_MODE, socket, 0));
    };
    rmtlog_tcp_hooks.send = [](WORD socket, const BYTE *data, WORD *length, WORD timeout) {
        return static_cast<int>(TCPIPSendBuffer(socket, data, length, timeout));
    };
    rmtlog_tcp_hooks.uninstall = [](WORD socket) { TCPIPUninstall(socket); };
    rmtlog_tcp_hooks.local_port = TCPIPgetHostPort;
    rmtlog_tcp_hooks.address = TCPIPgetIPaddr;
    rmtlog_tcp_hooks.admit = [](WORD socket) {
        return access_console_accept(10022, "Remote logger", socket);
    };
    crash_hooks.serial_port_name = get_comm_port_name;
    readback_hooks.interface_no = [] { return my_interface_no; };
    readback_hooks.local_ip = [] { return comtcpip_local_network_info[0][NETINFO_IPADDRESS]; };
    dbgport_register();
}

static void main_glbvar_set(const char *name, const char *text) {
    glbvar_printf(name, "%s", text);
}

// Registrations of owners into the lower layers that ask them, before anything runs.
static void main_registrations() {
    cfg_bind();
    comm_devmodel_queries_register();
    comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
    comm_arguments_register(&zebarg_commands);
    comm_variables_register(sysvar_handler_register);
    comm_record_handlers_register(ZEBM_register);
    COMM_VAR_HOOKS comm_var_hooks = {};
    comm_var_hooks.glbvar_set = main_glbvar_set;
    comm_var_hooks.AsyncPortFormat = AsyncPortFormat;
    comm_var_hooks_register(&comm_var_hooks);
    version_variables.glbvar_printf = main_glbvar_set;
    cfgsave_file_status_register([](WORD status) { zebstate_update(0, status); });
    cfgbuf_step_register("zebstate_retrieve", zebstate_retrieve);
    // The debug-port device on port 13, before the records load.
    cfgbuf_step_register("comm_device_setup", [] {
        comm_device_setup(my_interface_no, 13, 0, 0, 0, 0, RM_DEBUGPORT, 0xFFFF, "", 0, TRUE);
    });
    cfgbuf_step_register("cfgsave_file_check", [] { cfgsave_file_check(); });
    cfgbuf_step_register("comm_post_cfg_init", comm_post_cfg_init);
    cfgbuf_step_register("watchdog_reboot_check", watchdog_reboot_check);
    cfgbuf_step_register("cfg_ipid_files_delete", cfg_ipid_files_delete);
    cfgbuf_step_register("zebstate_save", zebstate_save);
    cfgbuf_step_register("pswd_output_serial_number", [] { pswd_output_serial_number(); });
    fileuser_services.cfd_newfolder = SetupZEB_cfd_newfolder;
    led_write_hook = comasync_led_state_write;
    COMM_PORT_HOOKS serial_port_hooks = {};
    serial_port_hooks.led_write = comasync_led_state_write;
    serial_port_hooks.AsyncAssignVirtual = AsyncAssignVirtual;
    comm_port_hooks_register(&serial_port_hooks);
    comm_bind();
    router_record_size_register();
    roc_record_size_register();
    router_bind();
    tally_bind();
    statdev_bind();
    net_bind();
    redis_bind();
    gpi_bind();
    frontpanel_bind();
    panels_bind();
    // Status writers: their rows, per-type entries, and the display drivers' new-device notices.
    writers_bind();
    COMM_SETUP_HOOKS writers_setup_hooks = {};
    writers_setup_hooks.new_device_notice = writers_new_device_notice;
    comm_setup_hooks_register(&writers_setup_hooks);
    // The external interface port and the console reports.
    console_bind();
    web_bind();
    // Router readers fill their device-model rows before comm_hdlr_init.
    readers_bind();
    main_diagnostics_bind();
    // Runtime periphery: the clock LED follows the time-code setting; dated events ask the
    // tally engine to evaluate and are refreshed by the configuration buffer task.
    tcr_clock_led_update = tcr_clock_led_show;
    clocktime_hooks.request_evaluate = _tally_queue_output_object_request_evaluate;
    clocktime_hooks.is_tally_task = is_tally_task;
    clocktime_hooks.type_name = tally_queue_type_name;
    cfgbuf_step_register("clocktime_refresh", clocktime_refresh);
    kbd_hooks.pc_kbd = pc_kbd;
    // Keyboard and system commands: their variables, the buffer task's clearing steps and the
    // TCP/IP layer's dumps for the keys.
    syscmd_register();
    kbd_commands.comtcpip_dump = comtcpip_dump;
    kbd_commands.comtcpip_get_local_IP = comtcpip_get_local_IP;
}

static void main_services_bind() {
    main_registrations();
    for (const startup_binding &b : bindings)
        startup_step_bind(b.name, b.run);
}

int main(int argc, char **argv) {
    startup_realtime_setup();
    startup_prepare(argc, argv);
    main_services_bind();
    startup_chain_run();
    device_supervisor();
}
