// The S-Core reader's JSON steps over one body: the input's first byte picks the step (/system,
// v-routers, ports, flows or one flow), the rest is the body, parsed in place on a slot bound to
// router "FZ" of the fuzz root with a pool of 256 nodes, so that the node limit, the lookups,
// the created inputs, labels and crosspoints are reached. Each input starts from a cleared slot
// whose v-router is known and whose ports IN7/OUT5 are; the inputs it made are destroyed after.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/evs/score.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"005[1]", "006[1]", "OUT5[1]", "001[2]"};
constexpr DWORD NODES = 256;

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZ", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

EVS_SCORE &start(MEMIDX *router) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        evs_score_init();
        return router_make();
    }();
    *router = made;
    EVS_SCORE &s = evs_score_ctrl[0];
    evs_score_port_clear(&s, 0);
    s.link.router_index = made;
    strcpy(s.router_name, "FZ");
    strcpy(s.vrouter_id, "vr-1");
    s.json_object_limit = NODES;
    if (!s.json_object && !evs_score_buffers_resize(&s, 4096, NODES))
        abort();
    MEMIDX in7 = find_router_input(made, "007[1]", TRUE, FALSE);
    MEMIDX out5 = get_router_output_index(made, "005[1]", NT_SECONDARY);
    (*s.io_of_port)["p-in7"] = {in7, MEMTYPE_INPUT, "007[1]"};
    (*s.io_of_port)["p-out5"] = {out5, MEMTYPE_OUTPUT, "005[1]"};
    return s;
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

int fuzz_score_json(const uint8_t *data, size_t size) {
    MEMIDX router = NULL_MEMIDX;
    EVS_SCORE &s = start(&router);
    zeb_fuzz::cursor in{data, size};
    static const EVS_OBJECT_TYPE types[] = {GET_THE_SYSTEM, GET_ALL_VROUTERS,
                                            GET_ALL_VROUTERS_PORTS, GET_ALL_VROUTER_FLOWS,
                                            GET_A_VROUTERS_FLOW};
    EVS_OBJECT_TYPE type = types[in.byte() % 5];
    // The body as the receive buffer holds it: a NUL after its last byte.
    std::vector<char> body(in.data, in.data + in.size);
    body.push_back(0);
    s.use_native_io_names = in.size & 1;
    zeb_fuzz::input_begin();
    evs_score_process(&s, type, body.data(), static_cast<DWORD>(in.size));
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
