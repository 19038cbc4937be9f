// The Datatek D-2800 reader's receive side as a router's bytes reach it: the byte callback with
// a command waiting for its echoes (the first bytes are checked against "T0120\r"), the line
// assembly into the ring of four (LF or CR to LF, 8191 bytes at most, a full ring dropping),
// and the task's line check into router "FZD". The first input byte picks the outstanding
// command's state list and its requested level. Each input starts from a cleared port record
// and a router with no crosspoints and no inputs; the record is bound to no serial port, so
// echoes and takes send nothing.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/routers/datateka.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"012[1]", "012[3]", "001[1]", "015[8]", "012", "013[0]"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZD", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

DATATEK_PORT &start(MEMIDX *router) {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        datateka_init();
        return router_make();
    }();
    *router = made;
    DATATEK_PORT &p = datatek_port[0];
    datateka_port_clear(&p);
    p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_old_put = p._rx_upcount = 0;
    p._rx_state = DTK_RXS_IDLE;
    p.logical_port = 0xFFFF; // no serial port: nothing is sent
    p.device_index = made;
    return p;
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

int fuzz_datatek(const uint8_t *data, size_t size) {
    MEMIDX router = NULL_MEMIDX;
    DATATEK_PORT &p = start(&router);
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    // Bits 0-2: the outstanding command (0-5); bits 3-5: its requested level (7: none); bit 6:
    // a destination request still waiting for its echoes.
    p._tx_state = static_cast<DATATEK_TX_STATE>((seed & 7) % 6);
    int level = (seed >> 3) & 7;
    p.requested_level = static_cast<int16_t>(level == 7 ? -1 : level);
    p.requested_dest = static_cast<int16_t>(level == 7 ? -1 : 12);
    if (seed & 0x40) {
        memcpy(p.tx_buf.buffer, "T0120\r", 6);
        p.tx_buf.bytecount = 6;
        p._tx_dncount = 6;
    }
    zeb_fuzz::input_begin();
    while (in.size)
        if (datateka_rx_byte(&p, in.byte()))
            datateka_message_check(&p, 0);
    datateka_message_check(&p, 0);
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
