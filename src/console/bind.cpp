// Binds the external interface port and the console reports into the slots of the lower
// layers, one slot at a time.
#include "console/bind.h"

#include "cfg/cfgbuf.h"
#include "console/extport.h"
#include "console/reports.h"
#include "statdev/clock.h"
#include "tally/tally.h"

void console_bind() {
    tally_hooks.ExtPortTrafficBusy = ExtPortTrafficBusy;
    tally_hooks.ZEBcona_online = ZEBcona_online;
    CLOCK_HOOKS clock = {};
    clock.ExtPortRequestTimeReport = ExtPortRequestTimeReport;
    clock.ExtPortRequestDateReport = ExtPortRequestDateReport;
    clock_hooks_register(&clock);
    cfgbuf_hooks.ext_cfg_request = extport_cfg_request;
}
