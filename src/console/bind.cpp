// Binds the external interface port, the serial console link and the console reports into the
// slots of the lower layers, one slot at a time.
#include "console/bind.h"

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "console/conrpt.h"
#include "console/debug/dbgpage.h"
#include "console/debug/dbgport.h"
#include "console/debug/remterm.h"
#include "console/extport.h"
#include "console/links/waqnet.h"
#include "console/links/waqumd.h"
#include "console/links/zebcona.h"
#include "console/reports.h"
#include "console/zebtm.h"
#include "core/settings.h"
#include "log/dbgcounters.h"
#include "statdev/clock.h"
#include "tally/tally.h"
#include "var/sysvar.h"

namespace {
void rdt_variable_hdlr(int32_t, const char *cmd) {
    zebcona_rdt_enable_set(cmd);
}
} // namespace

void console_bind() {
    tally_hooks.ExtPortTrafficBusy = ExtPortTrafficBusy;
    tally_hooks.ZEBcona_online = ZEBcona_online;
    tally_hooks.ZEBcona_tx_busy = ZEBcona_tx_busy;
    tally_hooks.send_status_device_report = [](SDVIDX i) { send_status_device_report(i); };
    CLOCK_HOOKS clock = {};
    clock.ExtPortRequestTimeReport = ExtPortRequestTimeReport;
    clock.ExtPortRequestDateReport = ExtPortRequestDateReport;
    clock.send_time_report = [] { send_time_report(); };
    clock.send_date_report = [] { send_date_report(); };
    clock_hooks_register(&clock);
    cfgbuf_hooks.ext_cfg_request = extport_cfg_request;
    COMM_SETUP_HOOKS setup = {};
    setup.console1_enabled = [] { return console1_enable; };
    comm_setup_hooks_register(&setup);
    ZEBcona_bind();
    sysvar_handler_register(SV_ZEB2200_RDT, rdt_variable_hdlr, nullptr);
    sysvar_handler_register(SV_ZEB2200_DA_DEV, rdt_variable_hdlr, nullptr);
    tally_hooks.waqnet_sdr_update_request = waqnet_sdr_update_request;
    sysvar_handler_register(SV_WAQNET_TARGET, waqnet_variable_hdlr, nullptr);
    zebtm_bind();
    remterm_bind();
    dbgpage_bind();
    // The console link's counters, for the debug pages and the counter clear.
    debug_counters_register("ZEBcona_event", ZEBcona_event, sizeof ZEBcona_event);
    // The executive has no bind of its own: its task activity counters are registered here.
    debug_counters_register("exec_task_debug", exec_task_debug, sizeof exec_task_debug);
    dbgport_bind();
}
