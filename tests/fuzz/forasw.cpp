// The For-A switcher reader's receive side: the byte handler's framing into the ring of eight
// (0xFF, byte count, address, data; cut frames withdrawn, a full ring left as it is) and the
// task's reading of each frame's "PGM" and "PST" maps into router "FZF". The first byte picks
// how often the task works off the ring and whether the router has "PGM". Each input starts
// from a cleared port record and a router with no crosspoints and no inputs.
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/switchers/foraswrs.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

MEMIDX forasw_router(const char *name, BOOL with_pgm) {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index(name, &router) == RETVAL_FAIL)
        abort();
    for (const char *bus : {"PGM", "PST"})
        if ((with_pgm || bus[1] == 'S') &&
            create_router_output(router, bus, NT_SECONDARY, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

void forasw_reset(MEMIDX router) {
    for (const char *bus : {"PGM", "PST"})
        if (MEMIDX o = get_router_output_index(router, bus, NT_SECONDARY); o != NULL_MEMIDX)
            router_xpt_clear(o, nullptr, 0);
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

} // namespace

int fuzz_forasw(const uint8_t *data, size_t size) {
    static MEMIDX routers[2] = {NULL_MEMIDX, NULL_MEMIDX};
    if (routers[0] == NULL_MEMIDX) {
        zeb_fuzz::start_unit();
        foraswrs_init();
        routers[0] = forasw_router("FZF", TRUE);
        routers[1] = forasw_router("FZP", FALSE);
    }
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    // Bits 0-2: bytes between passes of the task (0: only at the end); bit 3: no "PGM".
    size_t every = seed & 7;
    MEMIDX router = routers[(seed >> 3) & 1];
    FORASWRS_PORT &p = foraswrs_port[0];
    foraswrs_port_clear(&p);
    p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_put_old = p._rx_count = 0;
    p._rx_state = FRXS_SOM;
    p.logical_port = 3;
    p.router_index = router;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        foraswrs_rx_byte(&p, in.byte());
        if (every && i % every == 0)
            foraswrs_rx_message_process(&p);
    }
    foraswrs_rx_message_process(&p);
    zeb_fuzz::input_end();
    forasw_reset(router);
    return 0;
}
