// The Talia EOS-2000 reader's receive side as a controller's bytes reach it: the frame receiver
// byte by byte (header, station, length limits, data into the table buffer being filled or the
// report ring, CRC), then the main task's pass on every wake: table generations and the table
// process, reports and bus setups over router "FZE", whose outputs carry names the tables may
// match. The first input byte picks the reader's own station and whether a pass counts an idle
// second. Each input starts from a reset port record with cleared tables and a router with no
// crosspoints and no inputs; the record is bound to no serial port, so requests send nothing.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/routers/eos2000.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"VTR 3[1]",  "VTR3[2]",  "VTR 3 SPARE[1]", "VTR 259[1]",
                               "CAM 12[8]", "BLACK[1]", "VTR 3X[1]",      "NONE 1[9]"};

BYTE tables[3][EOS_TABLE_SIZE];

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZE", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

EOS2000_PORT &start(MEMIDX *router) {
    static WORD user = 8;
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        eos2000a_init();
        MEMIDX r = router_make();
        user = router_output_list_register(r);
        return r;
    }();
    *router = made;
    EOS2000_PORT &p = eos2000_port[0];
    memset(tables, 0, sizeof tables);
    for (int i = 0; i < 3; i++)
        p.table[i] = tables[i];
    p.logical_port = 0xFFFF; // no serial port: nothing is sent
    p.device_index = made;
    p.oplist_handle = user;
    p.use_handshake = FALSE;
    p.eos_id = 1;
    p.mapped_count = 0;
    for (auto &levels : p.output_head)
        for (WORD &head : levels)
            head = EOS_MAP_SIZE;
    p._rx_xpt_put2 = p._rx_xpt_get = 0;
    p._tx_quiet_timer = 0;
    p.new_bus_count = p.new_bus_head = 0;
    eos2000_port_reset(&p);
    return p;
}

void router_reset(MEMIDX router) {
    for (const char *name : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, name, NT_SECONDARY), nullptr, 0);
    std::vector<MEMIDX> made;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *in = router_input_record(i); in && in->router == router)
                made.push_back(i);
    }
    for (MEMIDX i : made)
        router_input_destroy(router, i);
}

// A pass of the main task, the frame it queued taken as sent.
void pass(EOS2000_PORT &p, WORD idle) {
    eos2000_main_pass(&p, idle);
    p._tx_get1 = p._tx_get2 = p._tx_put;
}

} // namespace

int fuzz_eos2000(const uint8_t *data, size_t size) {
    MEMIDX router = NULL_MEMIDX;
    EOS2000_PORT &p = start(&router);
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    // Bits 0-1: own station 1, 0, 2 or 5; bit 2: every wake counts an idle second as well.
    const BYTE stations[] = {1, 0, 2, 5};
    p.slv_id = stations[seed & 3];
    WORD idle = (seed & 4) ? 1 : 0;
    zeb_fuzz::input_begin();
    while (in.size)
        if (eos2000_rx_byte(&p, in.byte()))
            pass(p, idle);
    pass(p, 0);
    pass(p, 1);
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
