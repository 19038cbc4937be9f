// The Kayenne reader's receive side as a switcher's bytes reach it: every byte through the
// sync-pair receiver, and with it the decoding passes that the set marker starts, the name
// decoder of each SN table, the delayed tally calculation and the pending-name check. Each
// input starts from a record whose tables, counters and receiver are cleared and whose bus and
// input entries are those the switcher's model gave at its first set-up; the model's
// crosspoints are cleared after.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/gv/kayenne/kayenne.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"

namespace {

MEMIDX model_bus[KAYENNE_NUM_BUS];
KALYPSO_INPUT model_input[KAYENNE_NUM_INPUT];
MEMIDX model_router = NULL_MEMIDX;

KAYENNE_PORT &start() {
    static bool made = [] {
        zeb_fuzz::start_unit();
        kayenne_init();
        if (get_router_index("FZY", &model_router) == RETVAL_FAIL)
            abort();
        KAYENNE_PORT &p = kayenne_port[0];
        p.router_index = model_router;
        p.logical_port = 3;
        p.bus_names = kayenne_bus_name_table();
        p.input_names = kayenne_input_name_table();
        MySnprintf(p.router_name, sizeof p.router_name, "FZY");
        kayenne_router_setup(model_router, &p);
        memcpy(model_bus, p.bus, sizeof model_bus);
        memcpy(model_input, p.input, sizeof model_input);
        return true;
    }();
    (void)made;
    KAYENNE_PORT &p = kayenne_port[0];
    for (WORD table = 0; table < NUM_KAYENNE_TABLE; table++)
        for (WORD slot = 0; slot < 3; slot++)
            memset(kayenne_table_image(0, table, slot), 0, kayenne_table_size(table));
    kayenne_table_ctrl_clear(&p);
    memcpy(p.bus, model_bus, sizeof p.bus);
    memcpy(p.input, model_input, sizeof p.input);
    return p;
}

} // namespace

int fuzz_kayenne(const uint8_t *data, size_t size) {
    KAYENNE_PORT &p = start();
    zeb_fuzz::cursor in{data, size};
    zeb_fuzz::input_begin();
    kayenne_input_name_check(&p);
    for (size_t i = 0; in.size; i++) {
        kayenne_rx_byte(&p, in.byte());
        if (i % 64 == 63)
            kayenne_calc_tick(&p, 100);
    }
    kayenne_calc_tick(&p, 1000);
    zeb_fuzz::input_end();
    for (MEMIDX output : model_bus)
        if (output != NULL_MEMIDX)
            router_xpt_clear(output, nullptr, 0);
    return 0;
}
