// The tally engine's registrations into the lower layers' hook tables: what the configuration
// buffer, the link monitor, the variables and the router model call when something changed.
#include "tally/bind.h"

#include "cfg/cfgbuf.h"
#include "core/comled.h"
#include "router/router.h"
#include "tally/task.h"
#include "var/varhooks.h"

namespace {

void calc_post2(int origin) {
    _tally_calc_post2(static_cast<WORD>(origin), __FILE__, __LINE__);
}

void evaluate_request(int display_type, int device_index, BOOL force) {
    tally_evaluate_request(static_cast<WORD>(display_type), static_cast<DWORD>(device_index),
                           force);
}

void task_slots() {
    cfgbuf_hooks.tally_setup = tally_setup;
    cfgbuf_hooks.tally_calc_post2 = calc_post2;
    cfgbuf_hooks.tally_evaluate_request = evaluate_request;
    var_hooks.tally_calc_post2 = calc_post2;
    COMLED_HOOKS comled = {};
    comled.tally_calc_post = _tally_calc_post;
    comled.tally_evaluate_all_request = _tally_evaluate_all_request;
    comled_hooks_register(&comled);
    ROUTER_HOOKS router = {};
    router.tally_calc_post = _tally_calc_post;
    router.tally_start_time = &tally_start_time;
    router_hooks_register(&router);
}

} // namespace

void tally_bind() {
    task_slots();
}
