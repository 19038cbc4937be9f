// The Broadcast Pix reader's reply handling: an input as one received set of reply lines (cut
// to the reply buffer), split at its carriage returns into documents and each parsed into
// source labels and tally crosspoints of router "FZB". Each input starts from a router with no
// crosspoints and only its own inputs.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "fuzz/switcher_fuzz.h"
#include "readers/switchers/bpixswr.h"

namespace {

const std::vector<const char *> BPIX_OUTPUTS = {"PGM", "PVW"};
const std::vector<const char *> BPIX_INPUTS = {"1", "2"};

} // namespace

int fuzz_bpix_xml(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        bpix_swr_init();
        return zeb_fuzz::switcher_router_make("FZB", BPIX_OUTPUTS, BPIX_INPUTS);
    }();
    BPIX_SWR &p = bpix_swr_port_ctrl[0];
    p.router_index = router;
    router_info_set(router, BPIX_SWR_RINFO_PORT, 1);
    DWORD length = size < BPIX_SWR_RX_BUFFER ? static_cast<DWORD>(size) : BPIX_SWR_RX_BUFFER;
    memcpy(p.rx_buffer, data, length);
    zeb_fuzz::input_begin();
    bpix_swr_process_set(&p, p.rx_buffer, length);
    zeb_fuzz::input_end();
    p.router_index = NULL_MEMIDX;
    router_info_set(router, BPIX_SWR_RINFO_PORT, 0);
    zeb_fuzz::switcher_router_reset(router, BPIX_INPUTS);
    return 0;
}
