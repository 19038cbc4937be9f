// The VD6464 reader's receive side as a router's bytes reach it: the first byte picks how often
// the port task's message processing works off the ring (bits 0-2, 0: only at the end), so that
// a full ring and messages read between bytes are both reached, and whether the request check
// runs after each processing with the next byte as the time waited (bit 3). The rest goes byte
// by byte through the receiver and the messages through the processing into router "FZN",
// whose outputs carry the names of audio and video levels. Each input starts from a cleared
// record polling levels 1 and 16 and a router with no crosspoints and no inputs; the record is
// bound to no port, so requests and takes reach no line.
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/routers/ncp6464.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"001[A1]", "001[1]", "001[V1]", "128[A16]", "006[A3]", "002[0]"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZN", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

NCP_PORT &start(MEMIDX *router) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        ncp_init();
        return router_make();
    }();
    *router = made;
    NCP_PORT &p = ncp_port[0];
    ncp_port_clear(&p);
    p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_put_old = 0;
    p._rx_state = NCP_RXS_IDLE;
    p.router_index = made;
    p.level_request = 0x8001;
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

int fuzz_ncp6464(const uint8_t *data, size_t size) {
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    MEMIDX router = NULL_MEMIDX;
    NCP_PORT &p = start(&router);
    size_t every = seed & 7;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        ncp_rx_byte(&p, in.byte());
        if (every && i % every == 0) {
            ncp_rx_message_process(&p);
            if (seed & 8)
                ncp_tx_request_check(&p, static_cast<int32_t>(in.byte()) * 100);
        }
    }
    ncp_rx_message_process(&p);
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
