// The Nexus reader's receive side as a router's bytes reach it: the first byte picks the task's
// state (bit 0: online and querying, else idle and waiting for a node list) and how often the
// task's frame handling works off the ring (bits 1-3, 0: only at the end), so that a full ring
// and frames read between bytes are both reached. The rest goes byte by byte through the
// receiver (escapes, CRC, the answers) and the frames through the handling (node lists,
// crosspoints, errors) into router "FZX", whose outputs the reader lists. Each input starts
// from a cleared record and a router with no crosspoints and no inputs; the record is bound to
// no port and nothing is sent.
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/routers/nexus.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"001", "002", "012", "1000", "12345", "65535"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZX", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

NEXUS_PORT &start(MEMIDX *router, BOOL online) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        nexus_init();
        return router_make();
    }();
    *router = made;
    NEXUS_PORT &p = nexus_port_ctrl[0];
    nexus_init();
    p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_old_put = 0;
    p.output_count = 0;
    for (const char *name : OUTPUTS) {
        NEXUS_OUTPUT &o = p.outputs[p.output_count++];
        snprintf(o.name, sizeof o.name, "%s", name);
        o.router = made;
    }
    p.routers[0] = {made, 0};
    p.router_count = 1;
    p.bitmap_router = 0xFFFFFFFE;
    nexus_task_reset(&p);
    if (online) {
        p._online = TRUE;
        p._task_status = NEXUS_TASK_QUERY;
        p.available_base = 0x6;
    }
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

int fuzz_nexus(const uint8_t *data, size_t size) {
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    MEMIDX router = NULL_MEMIDX;
    NEXUS_PORT &p = start(&router, seed & 1);
    size_t every = (seed >> 1) & 7;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        BYTE b = in.byte();
        nexus_rx_byte(&p, b);
        if (every && i % every == 0)
            nexus_frames_process(&p);
    }
    nexus_frames_process(&p);
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
