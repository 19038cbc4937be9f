// The Quartz TCP reader's receive side as a router's bytes reach it (the EQX row, or the NS-Bus
// row with the seed's top bit): reads of sizes the seed picks into the link's receive ring, each
// pass working off held lines as the port task does, the line cutting at CR or LF with its
// 512-byte limit, and the parser's status reports, names, heartbeats, errors and ".P" into
// router "FZE", whose outputs and inputs carry the names the reader's numbering gives. The seed
// also picks the levels in use and an interrogate outstanding. Each input starts from a cleared
// port record and a router with no crosspoints, no labels and no inputs beyond its own; there is
// no socket, so takes send nothing.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/evertz/quartze.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"001[A]",  "002[V]", "002[A]", "002[B]",
                               "4683[A]", "005[Q]", "005[X]", "007[G]"};
const char *const INPUTS[] = {"003[A]", "003[B]", "012[A]", "4091[Q]", "044[A]"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZE", &router) == RETVAL_FAIL)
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

QUARTZE_PORT &start(MEMIDX *router, BOOL nsbus) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        quartze_init();
        nsbus_init();
        return router_make();
    }();
    *router = made;
    const QUARTZE_VARIANT *v = nsbus ? &nsbus_variant : &quartze_variant;
    QUARTZE_PORT &p = v->table[0];
    quartze_port_clear(&p, v, 0);
    p.link.router_index = made;
    p.iplist_handle = router_input_list_register(made);
    router_info_set(made, QUARTZE_RINFO_PORT, 1);
    return p;
}

// What an input left in the router: crosspoints, labels, the inputs the reader made.
void router_reset(QUARTZE_PORT &p, MEMIDX router) {
    router_input_list_unregister(p.iplist_handle, router);
    p.iplist_handle = 8;
    router_info_set(router, QUARTZE_RINFO_PORT, 0);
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

int fuzz_quartze(const uint8_t *data, size_t size) {
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    MEMIDX router = NULL_MEMIDX;
    QUARTZE_PORT &p = start(&router, (seed & 0x80) != 0);
    // Bits 0-3: the levels in use (V, A, B, Q as bits 0, 1, 2, 8); bit 4: an interrogate of
    // destination 7 outstanding; bits 5-6 with the rest: the read sizes.
    p.level_defined = static_cast<WORD>((seed & 7) | ((seed & 8) << 5));
    if (seed & 0x10) {
        p.request_type = RQT_OUTPUT;
        p.request_io = 7;
    }
    DWORD random = seed | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    zeb_fuzz::input_begin();
    for (size_t reads = 0; reads < 2 * size + 64; reads++) {
        WORD chunk = static_cast<WORD>(1 + next() % 700);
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
    router_reset(p, router);
    return 0;
}
