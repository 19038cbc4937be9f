// The OES scoreboard reader's receive side: the STX ... CR receiver with its 7-bit sum and
// length limit, layout detection, the tables each message uses and the field decoding of every
// layout and message kind into input labels of router "FZO". The first byte picks the layout,
// the mode and how often the task works off the ring. Each input starts from a cleared port
// record and a router with no inputs.
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/scoreboards/oesinp.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

int fuzz_oesinp(const uint8_t *data, size_t size) {
    static MEMIDX router = NULL_MEMIDX;
    static WORD inputs_user = 8;
    if (router == NULL_MEMIDX) {
        zeb_fuzz::start_unit();
        oesinp_init();
        if (get_router_index("FZO", &router) == RETVAL_FAIL)
            abort();
        inputs_user = router_input_list_register(router);
    }
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    // Bits 0-3: the layout (player statistics and team names are no layout: basketball);
    // bit 4: automatic; bits 5-7: bytes between passes.
    WORD layout = static_cast<WORD>((seed & 15) % OESINP_NUM_FEED_TYPE);
    if (layout == OESFT_PLAYERSTATS || layout == OESFT_TEAMNAME)
        layout = OESFT_BASKETBALL;
    OESINP_PORT &p = oesinp_port[0];
    oesinp_port_clear(&p, 0);
    p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_put_old = p._rx_count = 0;
    p._rx_state = ORXS_SOH;
    for (OESINP_RXBUFFER &slot : p._rx_buf)
        slot.msgid_pro = 0;
    p.logical_port = 3;
    p.router_index = router;
    p.iplist_handle = inputs_user;
    p.feed_type = layout;
    p.automatic = (seed >> 4) & 1;
    size_t every = (seed >> 5) & 7;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        oesinp_rx_byte(&p, in.byte());
        if (every && i % every == 0)
            oesinp_rx_message_process(&p);
    }
    oesinp_rx_message_process(&p);
    oesinp_sport_label(&p);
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
