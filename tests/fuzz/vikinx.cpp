// The VikinX reader's receive side as a router's bytes reach it: reads of sizes the seed picks
// into the link's receive ring (8192 bytes), each pass working off held lines as the port task
// does, the line receiver with its limit without a line feed, and the parser's "x" and "s"
// lines, pongs and ignored lines into router "FZV", whose outputs carry the names the reader's
// numbering gives. With the seed's top bit the connection is also lost now and then between
// reads. Each input starts from a cleared port record and a router with no crosspoints and no
// inputs; there is no socket, so takes send nothing.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/routers/vikinx.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"000[1]", "001[1]",   "002[1]",   "003[1]", "007[2]",
                               "015[2]", "004[256]", "65535[1]", "010[0]"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZV", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

VIKINX_PORT &start(MEMIDX *router) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        vikinx_init();
        return router_make();
    }();
    *router = made;
    VIKINX_PORT &p = vikinx_port_ctrl[0];
    vikinx_port_clear(&p, 0);
    p.link.router_index = made;
    router_info_set(made, VIKINX_RINFO_PORT, 1);
    return p;
}

// What an input left in the router: its crosspoints and the inputs the reader made.
void router_reset(MEMIDX router) {
    router_info_set(router, VIKINX_RINFO_PORT, 0);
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

int fuzz_vikinx(const uint8_t *data, size_t size) {
    MEMIDX router = NULL_MEMIDX;
    VIKINX_PORT &p = start(&router);
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    DWORD random = seed | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    zeb_fuzz::input_begin();
    for (size_t reads = 0; reads < 2 * size + 64; reads++) {
        WORD chunk = static_cast<WORD>(1 + next() % 3000);
        if (chunk > in.size)
            chunk = static_cast<WORD>(in.size);
        WORD stored = tcplink_ring_store(&p.link, in.data, chunk);
        in.data += stored;
        in.size -= stored;
        DWORD bits = tcplink_examine(&p.link, __LINE__);
        for (int further = 1; (bits & TCPLINK_RX_REMAINING) && further < 1024; further++)
            bits = tcplink_examine(&p.link, __LINE__);
        if (!in.size && !(bits & TCPLINK_RX_REMAINING))
            break;
        if ((seed & 0x80) && next() % 16 == 0)
            tcplink_connection_gone(&p.link);
    }
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
