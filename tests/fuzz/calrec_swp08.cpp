// The Calrec SW-P-08 reader's receive side: the bytes of an input through the SW-P-08 framing
// (DLE escapes, byte counts, checksums, acknowledgements) and every good message through the
// 32-row parser (crosspoints, tally dumps, source names) into router "FZS", whose outputs and
// inputs carry "%03d[%d]" names. The seed picks the name options. Nothing is sent.
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "fuzz/switcher_fuzz.h"
#include "log/debugflags.h"
#include "readers/calrec/calrec_swp08.h"

namespace {

const std::vector<const char *> SWP08_OUTPUTS = {"005[1]", "010[0]", "011[0]",
                                                 "300[2]", "016[1]", "005[17]"};
const std::vector<const char *> SWP08_INPUTS = {"001[1]", "002[1]", "007[1]"};

} // namespace

int fuzz_calrec_swp08(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        calrecs_init();
        return zeb_fuzz::switcher_router_make("FZS", SWP08_OUTPUTS, SWP08_INPUTS);
    }();
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    CALRECS_PORT &p = calrecs_port_ctrl[0];
    calrecs_port_clear(&p, 0);
    p.link.router_index = router;
    p.tx_option.asnSrcName4 = static_cast<CALRECS_ASN_SRC>(seed % 3);
    p.tx_option.asnSrcName8 = static_cast<CALRECS_ASN_SRC>((seed >> 2) % 3);
    p.tx_option.asnSrcName12 = static_cast<CALRECS_ASN_SRC>((seed >> 4) % 3);
    router_info_set(router, CALRECS_RINFO_PORT, 1);
    debug_flag[0x2F] = TRUE;
    zeb_fuzz::input_begin();
    for (size_t i = 0; i < in.size; i++)
        calrecs_framing_process(&p, in.data[i]);
    zeb_fuzz::input_end();
    debug_flag[0x2F] = FALSE;
    router_info_set(router, CALRECS_RINFO_PORT, 0);
    zeb_fuzz::switcher_router_reset(router, SWP08_INPUTS);
    return 0;
}
