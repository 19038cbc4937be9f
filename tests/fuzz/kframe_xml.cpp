// The K-Frame reader's receive side as a switcher's bytes reach it: reads of sizes the first
// byte picks through the receive call's scanner and the table handlers into a port record with
// its value pool, then, with the tables complete or not, the derivation of router "FZK" (the
// changes of a completed set, every switcher output and a few round-robin passes). Each input
// starts from a cleared port record and a router holding only its switcher outputs.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/gv/kframe/kframe.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"op.1", "op.2", "op.128", "1.ME1.PgmA", "M1.Bkgd", "PLAIN"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZK", &router) == RETVAL_FAIL)
        abort();
    {
        router_lock lock;
        router_record(router)->model = RM_KFRAME;
    }
    return router;
}

void outputs_make(MEMIDX router) {
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
}

KFRM_PORT &start(MEMIDX *router) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        kframe_init();
        MEMIDX r = router_make();
        outputs_make(r);
        return r;
    }();
    *router = made;
    KFRM_PORT &p = kframe_port_ctrl[0];
    kframe_port_clear(&p, 0);
    p.link.router_index = made;
    strcpy(p.router_name, "FZK");
    p.oplist_handle = router_output_list_register(made);
    router_info_set(made, KFRAME_RINFO_PORT, 1);
    return p;
}

// What an input left in the router: every output and input the derivation made, and the
// crosspoints of the switcher outputs.
void router_reset(KFRM_PORT &p, MEMIDX router) {
    router_output_list_unregister(p.oplist_handle, router);
    router_info_set(router, KFRAME_RINFO_PORT, 0);
    std::vector<MEMIDX> outputs, inputs;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_output].num_element; i++)
            if (const ROUTER_OUTPUT *o = router_output_record(i); o && o->router == router)
                outputs.push_back(i);
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *in = router_input_record(i); in && in->router == router)
                inputs.push_back(i);
    }
    for (MEMIDX o : outputs)
        router_output_destroy(router, o);
    for (MEMIDX i : inputs)
        router_input_destroy(router, i);
    outputs_make(router);
}

} // namespace

int fuzz_kframe_xml(const uint8_t *data, size_t size) {
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    MEMIDX router = NULL_MEMIDX;
    KFRM_PORT &p = start(&router);
    // Bits 0-5: the read size (0: one read); bit 6: suites forced to 1 and 3; bit 7: no bus
    // creation.
    size_t read = (seed & 0x3F) * 7u;
    p.suite_force = seed & 0x40 ? 0x5 : -1;
    p.no_create = seed & 0x80 ? 1 : -1;
    zeb_fuzz::input_begin();
    // Two calls: bytes split between them as the second byte says.
    size_t cut = in.size ? (static_cast<size_t>(in.byte()) * in.size) / 256 : 0;
    kframe_receive_replay(&p, reinterpret_cast<const char *>(in.data), cut, read);
    kframe_receive_replay(&p, reinterpret_cast<const char *>(in.data) + cut, in.size - cut, read);
    {
        router_lock lock;
        for (int N = 0; N < KF_MAXOUTPUT; N++)
            p.OutputTally[N][IOT_Change] = 1;
        kframe_tally_process(&p, 0xFFFFFFFF);
    }
    for (int pass = 0; pass < 8; pass++)
        kframe_derive_pass(&p);
    zeb_fuzz::input_end();
    router_reset(p, router);
    return 0;
}
