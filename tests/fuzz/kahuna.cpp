// The Kahuna reader's receive side as a switcher's bytes reach it, with the learning window
// over and every status table learned: the bytes go one by one through the receiver's state
// machine, and with it the decoding passes that "DC" starts, the key-store lookups, the name
// decoder of each SN table and the pending-name check. Each input starts from a record whose
// tables, counters and receiver are cleared and whose bus and input entries are those the
// switcher's model "FZH" gave at its set-up; the model's crosspoints are cleared after.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/gv/kahuna/kahuna.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"

namespace {

struct Model {
    MEMIDX router;
    KAHUNA_BUS bus[KAHUNA_NUM_BUS];
    KAHUNA_INP inp[KAHUNA_NUM_INPUT];
};

Model model;

KAHUNA_PORT &start() {
    static bool made = [] {
        zeb_fuzz::start_unit();
        kahuna_init();
        if (get_router_index("FZH", &model.router) == RETVAL_FAIL)
            abort();
        KAHUNA_PORT &p = kahuna_port[0];
        kahuna_port_entries_clear(&p);
        p.router_index = model.router;
        p.logical_port = 3;
        p.router_type = RM_GVKAHUNA;
        MySnprintf(p.router_name, sizeof p.router_name, "FZH");
        p.bus_names = kahuna_bus_name_table();
        p.input_names = kahuna_inp_name_table();
        kahuna_router_setup(RM_GVKAHUNA, model.router, &p);
        memcpy(model.bus, p.bus, sizeof model.bus);
        memcpy(model.inp, p.input, sizeof model.inp);
        return true;
    }();
    (void)made;
    KAHUNA_PORT &p = kahuna_port[0];
    for (WORD table = 0; table < NUM_KAHUNA_TABLE; table++)
        for (WORD slot = 0; slot < 3; slot++)
            if (BYTE *image = kahuna_table_image(0, table, slot))
                memset(image, 0, kahuna_table_size(table));
    kahuna_table_ctrl_clear(&p);
    // The window is over and every status table learned, so that "DC" decodes.
    p.expected_table = (1u << NUM_KAHUNA_STATUS_TABLE) - 1;
    p.no_status_table = NUM_KAHUNA_STATUS_TABLE;
    p.timer_startup = FALSE;
    p.startup_timeout = 0;
    for (WORD table = 0; table < NUM_KAHUNA_STATUS_TABLE; table++)
        p.rx_timeout[table] = KAHUNA_RX_TABLE_MS;
    memcpy(p.bus, model.bus, sizeof p.bus);
    memcpy(p.input, model.inp, sizeof p.input);
    p.router_index = model.router;
    return p;
}

void router_reset() {
    for (const KAHUNA_BUS &b : model.bus)
        if (b.output_index != NULL_MEMIDX)
            router_xpt_clear(b.output_index, nullptr, 0);
}

} // namespace

int fuzz_kahuna(const uint8_t *data, size_t size) {
    KAHUNA_PORT &p = start();
    zeb_fuzz::cursor in{data, size};
    zeb_fuzz::input_begin();
    kahuna_inp_name_check(&p);
    while (in.size)
        kahuna_rx_byte(&p, in.byte());
    zeb_fuzz::input_end();
    router_reset();
    return 0;
}
