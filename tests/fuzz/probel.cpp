// The Pro-Bel serial readers' receive side as a router's bytes reach it: the first byte picks
// the dialect (bit 0: GSP, else GRP) and how often the main task's receive service works off
// the ring (bits 1-3, 0: only at the end), so that ring-full discards and frames read between
// bytes are both reached; bit 4 makes a message await acknowledgement, so that DLE ACK and
// DLE NAK take their other road. The rest goes byte by byte through the dialect's receiver,
// and the committed frames through the receive service into router "FZP", whose outputs carry
// the names the reports give. Each input starts from a record reset as set-up leaves it and a
// router with no crosspoints and no inputs; the record is bound to no port, so acknowledgements
// reach no line.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/probel/probel.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"001[1]", "005[1]", "005", "1024[1]", "010[17]", "002[0]"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZP", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

PROBEL_PORT &start(PROBEL_DRIVER *d, MEMIDX *router) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        probelGRP_init();
        probelGSP_init();
        return router_make();
    }();
    *router = made;
    PROBEL_PORT &p = d->probel_port_ctrl[0];
    probel_link_reset(d, &p);
    p.logical_port = 0xFFFF;
    p.device_index = made;
    p.comled_handle = NULL_COMLED_HANDLE;
    p.io_offset = 1;
    p.lvl_offset = 1;
    p.mtx_offset = 0;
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

} // namespace

int fuzz_probel(const uint8_t *data, size_t size) {
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    PROBEL_DRIVER *d = (seed & 1) ? &probelGSP_driver : &probelGRP_driver;
    MEMIDX router = NULL_MEMIDX;
    PROBEL_PORT &p = start(d, &router);
    size_t every = (seed >> 1) & 7;
    if (seed & 0x10)
        p.tx_timer = TX_TIME;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        probel_rx_byte(d, &p, in.byte());
        if (every && i % every == 0)
            probel_rx_service(d, &p);
    }
    p.tx_timer = 0;
    probel_rx_service(d, &p);
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
