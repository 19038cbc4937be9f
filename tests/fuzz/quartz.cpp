// The Quartz serial reader's receive side as a router's bytes reach it: the byte handler's
// framing into the ring of eight ('.' to CR, at most 20 bytes, a full ring dropping), and the
// task's handling of the messages (status reports, error replies, source-name replies) into
// router "FZQ", whose outputs carry the names the reader's reports give. The first byte picks
// how often the task works off the ring, the levels being learnt and the source asked for, so
// that ring-full drops, interrogate matches and name replies are all reached. Each input starts
// from a cleared port record and a router with no crosspoints and no inputs; the record is bound
// to no port, so takes find no record and send nothing.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/evertz/quartz.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"001[A]", "1[A]",   "001[B]",  "002[V]", "3[B]",
                               "003[B]", "010[G]", "2047[A]", "005[X]", "7[a]"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZQ", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

QUARTZ_PORT &start(MEMIDX *router) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        quartz_init();
        return router_make();
    }();
    *router = made;
    QUARTZ_PORT &p = quartz_port[0];
    quartz_port_clear(&p);
    p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_put_old = p._rx_upcount = 0;
    p._rx_state = QRXS_IDLE;
    p.logical_port = 3;
    p.router_index = made;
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

int fuzz_quartz(const uint8_t *data, size_t size) {
    MEMIDX router = NULL_MEMIDX;
    QUARTZ_PORT &p = start(&router);
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    // Bits 0-2: bytes between passes of the task (0: only at the end); bits 3-5: levels being
    // learnt; bit 6: three-digit input names; bit 7: an interrogate of 001[A] outstanding.
    size_t every = seed & 7;
    p.ipnlevel_request = static_cast<WORD>(((seed >> 3) & 7) << 1);
    p.inpname_format = (seed & 0x40) ? QIPFMT_3D : QIPFMT_1D;
    p.input_request = static_cast<WORD>(1 + (seed & 0x0F));
    if (seed & 0x80) {
        p.bus_request = 1;
        p.level_request[0] = 'A';
    }
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        quartz_rx_byte(&p, in.byte());
        if (every && i % every == 0)
            quartz_rx_message_process(&p);
    }
    quartz_rx_message_process(&p);
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
