// The resource panel reader's receive side: every byte of the input goes through the byte
// handler of one port record of router "FZK" (outputs "%03d[f]" of destinations 0, 5, 12 and
// 1000), and the completed messages are applied after every few bytes, as the port task wakes.
// Each input starts from a cleared record and a router with no crosspoints and no inputs.
#include <memory>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/zeb/qrkb50.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

std::vector<std::string> outputs() {
    std::vector<std::string> names;
    for (const char *dest : {"000", "005", "012", "1000"})
        for (int f = 1; f <= 8; f++)
            names.push_back(std::string(dest) + "[" + std::to_string(f) + "]");
    return names;
}

MEMIDX router_make() {
    zeb_fuzz::start_unit();
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZK", &router) == RETVAL_FAIL)
        abort();
    for (const std::string &name : outputs())
        if (create_router_output(router, name.c_str(), NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

void router_reset(MEMIDX router) {
    for (const std::string &name : outputs())
        router_xpt_clear(get_router_output_index(router, name.c_str(), NT_SECONDARY), nullptr, 0);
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

int fuzz_kb50(const uint8_t *data, size_t size) {
    static MEMIDX router = router_make();
    static std::unique_ptr<QRKB50_PORT> port = std::make_unique<QRKB50_PORT>();
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    qrkb50_port_clear(port.get());
    port->router_index = router;
    zeb_fuzz::input_begin();
    size_t step = 1 + seed % 64;
    for (size_t i = 0; i < in.size; i++) {
        qrkb50_rx_byte(port.get(), in.data[i]);
        if ((i + 1) % step == 0)
            qrkb50_rx_message_process(port.get());
    }
    qrkb50_rx_message_process(port.get());
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
