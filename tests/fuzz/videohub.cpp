// The Videohub reader's receive side as a Videohub's bytes reach it: reads of sizes the seed
// picks into the slot's 4096-byte ring, each pass working off held lines as the slot task does,
// the line assembly at CR or LF with its over-long line rule, the block states, and the routing
// and label lines into router "FZH", whose outputs and inputs carry the reader's "%03d[1]"
// names. The seed also picks a routing request outstanding. Each input starts from a cleared
// slot and a router with no crosspoints, no labels and no inputs beyond its own; there is no
// socket, so takes send nothing.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/routers/videohub.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"001[1]", "004[1]", "006[1]", "1000[1]", "016[1]", "MON"};
const char *const INPUTS[] = {"001[1]", "004[1]", "013[1]"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZH", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    for (const char *name : INPUTS)
        if (create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX) ==
            NULL_MEMIDX)
            abort();
    return router;
}

BMVH_PORT &start(MEMIDX *router) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        bmvhe_init();
        return router_make();
    }();
    *router = made;
    BMVH_PORT &p = bmvhe_port_ctrl[0];
    bmvhe_port_clear(&p, 0);
    p.link.router_index = made;
    router_info_set(made, BMVHE_RINFO_PORT, 1);
    return p;
}

// What an input left in the router: crosspoints, labels, the inputs the reader made.
void router_reset(MEMIDX router) {
    router_info_set(router, BMVHE_RINFO_PORT, 0);
    for (const char *name : OUTPUTS) {
        MEMIDX o = get_router_output_index(router, name, NT_SECONDARY);
        router_xpt_clear(o, nullptr, 0);
        set_router_output_label_conditionally(o, "", 0, "", 0);
    }
    std::vector<MEMIDX> made;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *in = router_input_record(i); in && in->router == router)
                made.push_back(i);
    }
    for (MEMIDX i : made)
        router_input_destroy(router, i);
    for (const char *name : INPUTS)
        create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
}

} // namespace

int fuzz_videohub(const uint8_t *data, size_t size) {
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    MEMIDX router = NULL_MEMIDX;
    BMVH_PORT &p = start(&router);
    // Bit 0: a routing request of output 006[1] outstanding; the rest: the read sizes.
    if (seed & 1) {
        p.request_type = BMVHE_RQT_OUTPUT;
        p.request_io = 6;
        p.response_timer = 250;
    }
    DWORD random = seed | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    zeb_fuzz::input_begin();
    for (size_t reads = 0; reads < 2 * size + 64; reads++) {
        WORD chunk = static_cast<WORD>(1 + next() % 1500);
        if (chunk > in.size)
            chunk = static_cast<WORD>(in.size);
        WORD stored = tcplink_ring_store(&p.link, in.data, chunk);
        in.data += stored;
        in.size -= stored;
        DWORD bits = tcplink_examine(&p.link, __LINE__);
        for (int further = 1; (bits & TCPLINK_RX_REMAINING) && further < 4096; further++)
            bits = tcplink_examine(&p.link, __LINE__);
        if (!in.size && !(bits & TCPLINK_RX_REMAINING))
            break;
    }
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
