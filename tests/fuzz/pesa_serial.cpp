// The PESA serial reader's receive side as a router's bytes reach it: the byte callback's
// frames (status replies, change replies, take replies) into the ring of four, and the task's
// check of the frames into router "FZP". The first byte picks how often the task works off the
// ring and whether a take is in flight and change polling is on. Each input starts from a
// cleared record bound to no port, so takes find no port and send nothing.
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/pesa/pesaa.h"
#include "readers/pesa/sierraa.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace zeb_fuzz_pesa {

const char *const OUTPUTS[] = {"005[1]", "005[2]", "1005[1]", "006[1]", "006[2]", "012[3]"};

MEMIDX router_make(const char *name) {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index(name, &router) == RETVAL_FAIL)
        abort();
    for (const char *o : OUTPUTS)
        if (create_router_output(router, o, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

void router_reset(MEMIDX router) {
    for (const char *o : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, o, NT_SECONDARY), nullptr, 0);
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

// Runs the bytes through a family's receiver and frame check on its first record.
int run(const PESA_FAMILY *f, MEMIDX router, const uint8_t *data, size_t size) {
    PESA_PORT &p = f->ports[0];
    pesaser_port_clear(&p);
    p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_old_put = p._rx_upcount = 0;
    p._rx_state = 0;
    p.rx_restart = FALSE;
    p.logical_port = 3;
    p.device_index = router;
    p.router_type = f == &sierraa_family ? RM_SIERRAA : RM_PESALYNXA;
    p.take_event = f == &sierraa_family ? sierraa_take_event : pesalynxa_take_event;
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    // Bits 0-3: bytes between checks of the ring (0: only at the end); bit 4: a take in
    // flight; bit 5: change polling off.
    size_t every = seed & 15;
    p._tx_take_timeout = (seed & 0x10) ? PESA_TAKE_MS : 0;
    p.use_ud1 = (seed & 0x20) ? FALSE : TRUE;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        f->rx_byte(&p, in.byte());
        if (every && i % every == 0)
            pesaser_message_check(&p, 0);
    }
    pesaser_message_check(&p, 0);
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}

} // namespace zeb_fuzz_pesa

int fuzz_pesa_serial(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        pesalynxa_init();
        return zeb_fuzz_pesa::router_make("FZP");
    }();
    return zeb_fuzz_pesa::run(&pesaa_family, router, data, size);
}
