// The NVISION serial reader's receive side: line bytes (with a line error where the seed says)
// through the frame receiver of a port record into its ring, and the message check that applies
// status and change frames to router "FZS" (device id 12, outputs "%d[level]") or, with the
// seed's top bit, to the same router as the port's global router. The task's request state is
// driven by each batch's code. No task, no serial port: frames queued for sending stay queued.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/nvision/nvision.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"300[2]", "301[2]", "7[1]", "65535[127]", "5[0]"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZS", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

} // namespace

int fuzz_nvision_serial(const uint8_t *data, size_t size) {
    static MEMIDX router = NULL_MEMIDX;
    if (router == NULL_MEMIDX) {
        zeb_fuzz::start_unit();
        nvision_init();
        router = router_make();
    }
    nvision_init();
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    NVISION_PORT *p = &nvision_port[0];
    p->logical_port = 0;
    NVISION_ROUTER &r = p->router[0];
    r.router_index = router;
    r.ddid = seed & 0x80 ? 0xFE : 12;
    p->global = (seed & 0x80) != 0;
    p->router_lookup[r.ddid] = 0;
    p->router_high_index = 0;
    r.level[0].used = TRUE;
    r.level[0].level_number = 2;
    r.level_lookup[2] = 0;
    r.state = static_cast<NVISION_STATE>(seed % 7);
    zeb_fuzz::input_begin();
    while (in.size) {
        BYTE b = in.byte();
        if (b == 0xFE && in.size && (in.data[0] & 0xF0) == 0xE0) {
            in.byte();
            nvision_rx_error(p);
            continue;
        }
        if (nvision_rx_byte(p, b)) {
            NVISION_CHECK c = nvision_message_check(p);
            nvision_task_pass(p, c);
        }
    }
    zeb_fuzz::input_end();
    nvision_init();
    for (const char *name : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, name, NT_SECONDARY), nullptr, 0);
    std::vector<MEMIDX> made;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *rec = router_input_record(i); rec && rec->router == router)
                made.push_back(i);
    }
    for (MEMIDX i : made)
        router_input_destroy(router, i);
    return 0;
}
