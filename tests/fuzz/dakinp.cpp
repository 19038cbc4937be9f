// The Daktronics scoreboard reader's receive side: the frame receiver in both modes (fixed
// length with its two checksum digits and EOT, or up to EOT), layout detection and the fields
// of every layout as input labels of router "FZD". The first byte picks the mode, the layout and
// how often the task works off the ring. Each input starts from a cleared port record and a
// router with no inputs.
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/scoreboards/dakinp.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

int fuzz_dakinp(const uint8_t *data, size_t size) {
    static MEMIDX router = NULL_MEMIDX;
    static WORD inputs_user = 8;
    if (router == NULL_MEMIDX) {
        zeb_fuzz::start_unit();
        dakinp_init();
        if (get_router_index("FZD", &router) == RETVAL_FAIL)
            abort();
        inputs_user = router_input_list_register(router);
    }
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    // Bit 0: automatic; bits 1-3: the layout (modulo 7); bits 4-6: bytes between passes.
    DAKINP_PORT &p = dakinp_port[0];
    dakinp_port_clear(&p, 0);
    p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_put_old = p._rx_count = 0;
    p._rx_state = DRXS_SOH;
    p.logical_port = 3;
    p.router_index = router;
    p.iplist_handle = inputs_user;
    p.automatic = seed & 1;
    p.feed_type = static_cast<WORD>(((seed >> 1) & 7) % NUM_FEED_TYPE);
    size_t every = (seed >> 4) & 7;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        dakinp_rx_byte(&p, in.byte());
        if (every && i % every == 0)
            dakinp_rx_message_process(&p);
    }
    dakinp_rx_message_process(&p);
    zeb_fuzz::input_end();
    p.iplist_handle = 8;
    std::vector<MEMIDX> made;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *r = router_input_record(i); r && r->router == router)
                made.push_back(i);
    }
    for (MEMIDX i : made)
        router_input_destroy(router, i);
    return 0;
}
