// The label-protocol switcher readers' receive side as a switcher's bytes reach it: the first
// byte seeds the sizes of the reads, the rest is the stream, framed into the ring of 256 (whose
// frames are applied whenever it fills) and decoded into router "FZQ" with colour outputs, bus
// outputs and created inputs. Each input starts from a cleared state and a router with no
// crosspoints and no inputs.
#include <memory>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/zeb/qrswr.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"1", "1.1", "4.2", "32.3", "OP12.1", "OP5", "OP511.3"};

MEMIDX router_make() {
    zeb_fuzz::start_unit();
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZQ", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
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

int fuzz_qrswr_label(const uint8_t *data, size_t size) {
    static MEMIDX router = router_make();
    static std::unique_ptr<QRSWR_STATE> st = std::make_unique<QRSWR_STATE>();
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    qrswr_state_init(st.get());
    st->router = router;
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
            if (qrswr_frame_byte(st.get(), in.data[i]) == QRSWR_FRAMED::RING_FULL) {
                qrswr_process(st.get());
                i--;
            }
        in.data += chunk;
        in.size -= chunk;
        qrswr_process(st.get());
        if (next() % 32 == 0)
            qrswr_reset_port(st.get());
    }
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
