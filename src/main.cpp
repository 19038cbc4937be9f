// main: the start-up chain and nothing else. Binds the chain's rows of later subsystems and the
// supervisor's services to their owners, runs the chain and becomes the device supervisor.
#include "cfg/bind.h"
#include "cfg/cfgconvert.h"
#include "comm/bind.h"
#include "comm/dbgport.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "console/bind.h"
#include "console/console.h"
#include "console/debug/dbgpage.h"
#include "console/extport.h"
#include "console/fmem.h"
#include "console/links/zebcona.h"
#include "core/bind.h"
#include "core/settings.h"
#include "core/startup.h"
#include "core/supervisor.h"
#include "frontpanel/bind.h"
#include "frontpanel/frontpanel.h"
#include "gpi/bind.h"
#include "gpi/gpi.h"
#include "net/bind.h"
#include "net/net.h"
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
#include "tally/trace.h"
#include "web/api/wapi_debug.h"
#include "web/bind.h"
#include "web/http.h"
#include "web/webcomm.h"
#include "writers/bind.h"
#include "writers/units/koq_start.h"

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

// Registrations of owners into the lower layers that ask them, before anything runs: each
// folder's bind, in tier order.
static void main_registrations() {
    cfg_bind();
    core_bind();
    comm_bind();
    // The router model's record sizes go in before the memory table is made; router_bind sets
    // its slots alone, as surroundings that make the pools themselves call it too.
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
    // The external interface port and the console reports.
    console_bind();
    web_bind();
    // Router readers fill their device-model rows before comm_hdlr_init.
    readers_bind();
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
