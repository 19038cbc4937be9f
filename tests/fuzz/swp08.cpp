// The SW-P-08 reader's receive side as a router's bytes reach it: the input's first byte seeds
// the sizes of the reads, the rest is the router's stream. Each read stores what the link's
// receive ring has room for (the rest waits, as in the socket), and each pass works off held
// messages as the port task does, at most its number per pass: framing, DLE doubling, byte
// count, checksum and the store's limit across reads and passes. Accepted frames are decoded
// into router "FZ" of the router model, whose outputs carry the names the reader's numbering
// gives, so crosspoints, created inputs and names reach the model. With the seed's top bit the
// connection is also lost now and then between reads. Each input starts from a cleared port
// record and a router with no crosspoints and no inputs; there is no socket, so
// acknowledgements end at the link's check for one.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/probel/swp08e.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

// Destinations 0-15 on matrix 0 level 0, and some on other matrices and levels.
const char *const OUTPUTS[] = {"000[0]",  "001[0]",   "002[0]",   "003[0]", "004[0]",  "005[0]",
                               "006[0]",  "007[0]",   "008[0]",   "009[0]", "010[0]",  "011[0]",
                               "012[0]",  "013[0]",   "014[0]",   "015[0]", "005[18]", "261[18]",
                               "256[18]", "005[147]", "010[255]", "1023[1]"};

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

struct Start {
    SWP08_PORT cleared;
    MEMIDX router;
};

// The port record as set up for router "FZ", cleared; the router with its outputs alone.
SWP08_PORT &start(MEMIDX *router) {
    static Start *made = [] {
        zeb_fuzz::start_unit();
        Start *s = new Start;
        memcpy(static_cast<void *>(&s->cleared), &swp08e_port_ctrl[0], sizeof s->cleared);
        s->router = router_make();
        s->cleared.link.router_index = s->router;
        router_info_set(s->router, SWP08E_RINFO_PORT, 1);
        return s;
    }();
    *router = made->router;
    SWP08_PORT &p = swp08e_port_ctrl[0];
    memcpy(static_cast<void *>(&p), &made->cleared, sizeof p);
    return p;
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

int fuzz_swp08(const uint8_t *data, size_t size) {
    MEMIDX router = NULL_MEMIDX;
    SWP08_PORT &p = start(&router);
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    DWORD random = seed | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    zeb_fuzz::input_begin();
    // Every read stores a byte or more, or finds the ring holding bytes a pass works off: the
    // bound only stops a fault that would loop.
    for (size_t reads = 0; reads < 2 * size + 64; reads++) {
        WORD chunk = static_cast<WORD>(1 + next() % 700);
        if (chunk > in.size)
            chunk = static_cast<WORD>(in.size);
        WORD stored = tcplink_ring_store(&p.link, in.data, chunk);
        in.data += stored;
        in.size -= stored;
        DWORD bits = tcplink_examine(&p.link, __LINE__);
        for (int further = 1; (bits & TCPLINK_RX_REMAINING) && further < SWP08E_MESSAGES_PER_PASS;
             further++)
            bits = tcplink_examine(&p.link, __LINE__);
        if (!in.size && !(bits & TCPLINK_RX_REMAINING))
            break;
        if ((seed & 0x80) && next() % 16 == 0)
            tcplink_connection_gone(&p.link);
    }
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
