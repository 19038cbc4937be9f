// The Kalypso reader's receive side as a switcher's bytes reach it: the first byte picks the
// sub-type (Kalypso names on row 23, Zodiak names on row 93, Ross names), the rest goes byte by
// byte through the receiver's state machine, and with it the decoding passes that "DC" starts,
// the name decoder of each SN table and the pending-name check. Each input starts from a
// record whose tables, counters and receiver are cleared and whose bus and input entries are
// those the switcher's model gave at its first set-up; the model's crosspoints are cleared after.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/gv/kalypso/kalypso.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"

namespace {

struct Model {
    MEMIDX router;
    WORD row;
    KST subtype;
    BUS_CTRL bus[KALYPSO_NUM_BUS];
    KALYPSO_INPUT input[KALYPSO_NUM_INPUT];
    const char *const *bus_names;
    const char *const *input_names;
};

Model models[3];

void model_make(Model &m, const char *name, WORD row, KST subtype) {
    if (get_router_index(name, &m.router) == RETVAL_FAIL)
        abort();
    KALYPSO_PORT &p = kalypso_port[0];
    kalypso_port_entries_clear(&p);
    p.router_index = m.router;
    p.logical_port = 3;
    p.subtype = subtype;
    p.router_type = row;
    MySnprintf(p.router_name, sizeof p.router_name, "%s", name);
    p.bus_names = kalypso_bus_name_table(row, subtype);
    p.input_names = kalypso_input_name_table(row, subtype);
    kalypso_router_setup(row, m.router, &p);
    m.row = row;
    m.subtype = subtype;
    memcpy(m.bus, p.bus, sizeof m.bus);
    memcpy(m.input, p.input, sizeof m.input);
    m.bus_names = p.bus_names;
    m.input_names = p.input_names;
}

KALYPSO_PORT &start(const Model *&model, BYTE pick) {
    static bool made = [] {
        zeb_fuzz::start_unit();
        kalypso_init();
        model_make(models[0], "FZK0", RM_GVKALYPSO, KST_GVK);
        model_make(models[1], "FZK1", RM_KALYPSOE, KST_GVZ);
        model_make(models[2], "FZK2", RM_GVKALYPSO, KST_ROSS);
        return true;
    }();
    (void)made;
    model = &models[pick % 3];
    KALYPSO_PORT &p = kalypso_port[0];
    for (WORD table = 0; table < NUM_KALYPSO_TABLE; table++)
        for (WORD slot = 0; slot < 3; slot++)
            memset(kalypso_table_image(0, table, slot), 0, kalypso_table_size(table));
    kalypso_table_ctrl_clear(&p);
    memcpy(p.bus, model->bus, sizeof p.bus);
    memcpy(p.input, model->input, sizeof p.input);
    p.router_index = model->router;
    p.router_type = model->row;
    p.subtype = model->subtype;
    p.bus_names = model->bus_names;
    p.input_names = model->input_names;
    MySnprintf(p.router_name, sizeof p.router_name, "FZK%d", pick % 3);
    return p;
}

void router_reset(const Model &m) {
    for (const BUS_CTRL &b : m.bus)
        if (b.output_index != NULL_MEMIDX)
            router_xpt_clear(b.output_index, nullptr, 0);
}

} // namespace

int fuzz_kalypso(const uint8_t *data, size_t size) {
    zeb_fuzz::cursor in{data, size};
    const Model *model = nullptr;
    KALYPSO_PORT &p = start(model, in.byte());
    zeb_fuzz::input_begin();
    kalypso_input_name_check(&p);
    while (in.size)
        kalypso_rx_byte(&p, in.byte());
    zeb_fuzz::input_end();
    router_reset(*model);
    return 0;
}
