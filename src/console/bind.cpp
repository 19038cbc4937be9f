// Binds the external interface port and the console reports into the slots of the lower
// layers, one slot at a time.
#include "console/bind.h"

#include "cfg/cfgbuf.h"
#include "console/extport.h"
#include "console/reports.h"
#include "console/waqnet.h"
#include "console/waqumd.h"
#include "console/zebtm.h"
#include "statdev/clock.h"
#include "tally/tally.h"
#include "var/sysvar.h"

void console_bind() {
    tally_hooks.ExtPortTrafficBusy = ExtPortTrafficBusy;
    tally_hooks.ZEBcona_online = ZEBcona_online;
    CLOCK_HOOKS clock = {};
    clock.ExtPortRequestTimeReport = ExtPortRequestTimeReport;
    clock.ExtPortRequestDateReport = ExtPortRequestDateReport;
    clock_hooks_register(&clock);
    cfgbuf_hooks.ext_cfg_request = extport_cfg_request;
    tally_hooks.waqnet_sdr_update_request = waqnet_sdr_update_request;
    sysvar_handler_register(SV_WAQNET_TARGET, waqnet_variable_hdlr, nullptr);
    zebtm_bind();
}
