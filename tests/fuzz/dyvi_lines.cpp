// The DYVI reader's receive side as a switcher's bytes reach it: reads of sizes the seed picks
// into the slot's ring, each pass working off held lines as the slot task does, the line parser
// with its entries and resets, and the maps applied to the outputs "PGM01"-"PGM32" of router
// "FZD" (some missing). Each input starts from a cleared slot and a router with no crosspoints.
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "fuzz/switcher_fuzz.h"
#include "readers/evs/evsswrc.h"

namespace {

const std::vector<const char *> DYVI_OUTPUTS = {"PGM01", "PGM02", "PGM03", "PGM16", "PGM32"};
const std::vector<const char *> DYVI_INPUTS = {"CAM1"};

} // namespace

int fuzz_dyvi_lines(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        evsswrc_init();
        return zeb_fuzz::switcher_router_make("FZD", DYVI_OUTPUTS, DYVI_INPUTS);
    }();
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    EVSSWRC_PORT &p = evsswrc_port_ctrl[0];
    evsswrc_port_clear(&p, 0);
    p.link.router_index = router;
    router_info_set(router, EVSSWRC_RINFO_PORT, 1);
    DWORD random = seed | 0x100u;
    zeb_fuzz::input_begin();
    for (size_t reads = 0; reads < 2 * size + 64; reads++) {
        random = random * 1103515245u + 12345u;
        WORD chunk = static_cast<WORD>(1 + ((random >> 16) & 0x7FFF) % 1500);
        if (chunk > in.size)
            chunk = static_cast<WORD>(in.size);
        WORD stored = tcplink_ring_store(&p.link, in.data, chunk);
        in.data += stored;
        in.size -= stored;
        DWORD bits = tcplink_examine(&p.link, __LINE__);
        for (int further = 1; (bits & TCPLINK_RX_REMAINING) && further < 20000; further++)
            bits = tcplink_examine(&p.link, __LINE__);
        if (!in.size && !(bits & TCPLINK_RX_REMAINING))
            break;
    }
    zeb_fuzz::input_end();
    router_info_set(router, EVSSWRC_RINFO_PORT, 0);
    zeb_fuzz::switcher_router_reset(router, DYVI_INPUTS);
    return 0;
}
