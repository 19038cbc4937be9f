// The TSL 3.1/4.0 switcher readers' receive side as a switcher's bytes reach it: the input's
// first byte chooses the form (bit 0: the TCP readers' ring of 16, which applies its frames
// whenever it fills, or a small ring of 8 that is emptied only after each read, as a task that
// wakes late; bit 1: checksums ignored) and seeds the sizes of the reads; the rest is the
// stream. Frames are applied to router "FZT" of the router model, with tally outputs "1"-"16"
// and the bus output "OP100", so crosspoints, created inputs, labels and bus selections reach
// the model. Each input starts from a cleared state and a router with no crosspoints and no
// inputs.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/tsl/tslswr.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",    "9",
                               "10", "11", "12", "13", "14", "15", "16", "OP100"};

MEMIDX router_make() {
    zeb_fuzz::start_unit();
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZT", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

// What an input left in the router: its crosspoints and the inputs the reader made.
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

int fuzz_tsl_switcher(const uint8_t *data, size_t size) {
    static MEMIDX router = router_make();
    static TSL31_STATE st;
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    BOOL tcp = seed & 1;
    BOOL ignore_checksum = (seed & 2) != 0;
    tsl31_state_init(&st, tcp ? TSL31_TCP_RING : 8, !tcp);
    st.router = router;
    st.prefix = "FZT";
    DWORD random = seed | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    zeb_fuzz::input_begin();
    while (in.size) {
        size_t chunk = 1 + next() % 300;
        if (chunk > in.size)
            chunk = in.size;
        for (size_t i = 0; i < chunk; i++)
            if (tsl31_frame_byte(&st, in.data[i], ignore_checksum) && tcp && tsl31_ring_full(&st))
                tsl31_process(&st);
        in.data += chunk;
        in.size -= chunk;
        tsl31_process(&st);
        if (next() % 32 == 0)
            tsl31_reset_port(&st);
    }
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
