// The Symphony reader's receive side as a router's bytes reach it: reads of sizes the seed picks
// into the slot's 512-byte ring, each pass working off held messages as the slot task does, the
// message assembly to ETX with its length limit, the type, the body states, the error code and
// the quoted strings, and what OK and NT do to router "FZS", whose outputs are named as the
// router names them. The seed also picks the request outstanding. Each input starts from a
// cleared slot and a router with no crosspoints and no inputs beyond its own; there is no socket,
// so takes send nothing.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/evertz/evtzsym.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"MON1", "VT1", "PGM"};
const char *const INPUTS[] = {"CAM 1", "CAM 2"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZS", &router) == RETVAL_FAIL)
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

EVTZSYM_PORT &start(MEMIDX *router) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        evtzsym_init();
        return router_make();
    }();
    *router = made;
    EVTZSYM_PORT &p = evtzsym_port_ctrl[0];
    evtzsym_port_clear(&p, 0);
    p.link.router_index = made;
    router_info_set(made, EVTZSYM_RINFO_PORT, 1);
    return p;
}

void router_reset(MEMIDX router) {
    router_info_set(router, EVTZSYM_RINFO_PORT, 0);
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
    for (const char *name : INPUTS)
        create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
}

} // namespace

int fuzz_symphony(const uint8_t *data, size_t size) {
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    MEMIDX router = NULL_MEMIDX;
    EVTZSYM_PORT &p = start(&router);
    // Bits 0-1: the request outstanding (none, a take, a status request); the rest: read sizes.
    static const EVTZSYM_REQUEST requests[] = {EVTZSYM_RQT_NULL, EVTZSYM_RQT_TAKE,
                                               EVTZSYM_RQT_STATUS, EVTZSYM_RQT_STATUS};
    p.request_type = requests[seed & 3];
    p.response_timer = p.request_type != EVTZSYM_RQT_NULL ? 250 : 0;
    DWORD random = seed | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    zeb_fuzz::input_begin();
    for (size_t reads = 0; reads < 2 * size + 64; reads++) {
        WORD chunk = static_cast<WORD>(1 + next() % 300);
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
    }
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
