// The Harris LRC reader's receive side as a router's bytes reach it: reads of sizes the seed
// picks into the link's receive ring (4096 bytes), each pass working off held messages as the
// port task does, the gathering of a message up to its backslash, the keyword and field parser,
// and crosspoint reports and name replies into router "FZH" of the fuzz root. The seed also
// picks the options that change how reports are matched and the level pool. Each input starts
// from a cleared port record and a router with no crosspoints and no inputs; there is no
// socket, so takes send nothing.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/harris/hlrce.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"005",  "5",       "005[V]", "5[V]", "005[2]",
                               "MON1", "MON1[V]", "7",      "007",  "65535"};
const char *const INPUTS[] = {"12", "012", "003"};

MEMIDX start() {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        hlrce_init();
        MEMIDX router = NULL_MEMIDX;
        if (get_router_index("FZH", &router) == RETVAL_FAIL)
            abort();
        for (const char *name : OUTPUTS)
            if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                     CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
                abort();
        return router;
    }();
    return made;
}

void router_reset(MEMIDX router) {
    router_info_set(router, HLRCE_RINFO_PORT, 0);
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

int fuzz_hlrc(const uint8_t *data, size_t size) {
    MEMIDX router = start();
    for (const char *name : INPUTS)
        create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    HLRC_PORT &p = hlrce_port_ctrl[0];
    hlrce_port_clear(&p, 0);
    p.link.router_index = router;
    router_info_set(router, HLRCE_RINFO_PORT, 1);
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    hlrc_options = {150,
                    FALSE,
                    FALSE,
                    TRUE,
                    TRUE,
                    FALSE,
                    (seed & 1) != 0,
                    TRUE,
                    static_cast<int32_t>((seed >> 1) % 3)};
    if (seed & 8)
        snprintf(p.level_pool[p.level_put++], sizeof p.level_pool[0], "V");
    if (seed & 16)
        snprintf(p.level_pool[p.level_put++], sizeof p.level_pool[0], "A");
    if (seed & 32)
        snprintf(p.queried_level, sizeof p.queried_level, "2");
    DWORD random = seed | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    zeb_fuzz::input_begin();
    for (size_t reads = 0; reads < 2 * size + 64; reads++) {
        WORD chunk = static_cast<WORD>(1 + next() % 2000);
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
        if ((seed & 0x80) && next() % 16 == 0)
            tcplink_connection_gone(&p.link);
    }
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
