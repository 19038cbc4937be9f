// The Calrec console protocol reader's receive side: the bytes of an input through the framing
// (0xF1 frames, ACK and NAK bytes, byte counts and checksums) and every good frame through the
// command table into router "FZE", whose outputs and inputs carry the reader's names. The seed
// sets the frames waiting for an answer. Nothing is sent ("Simulate network").
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "fuzz/switcher_fuzz.h"
#include "log/debugflags.h"
#include "readers/calrec/calrec_console.h"

namespace {

const std::vector<const char *> CONSOLE_OUTPUTS = {"FaderLevel:3", "FaderCut:4",   "AuxRoute:1",
                                                   "MainRoute:2",  "AuxAvailable", "MainAvailable",
                                                   "FaderType:1",  "FaderWidth:1", "MainLevel:1"};
const std::vector<const char *> CONSOLE_INPUTS = {"ConsoleName", "FLB5", "Version", "DeskName"};

} // namespace

int fuzz_calrec_console(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        calrece_init();
        return zeb_fuzz::switcher_router_make("FZE", CONSOLE_OUTPUTS, CONSOLE_INPUTS);
    }();
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    CALRECE_PORT &p = calrece_port_ctrl[0];
    calrece_port_clear(&p, 0);
    p.link.router_index = router;
    p.pending = seed & 7;
    router_info_set(router, CALRECE_RINFO_PORT, 1);
    debug_flag[0x2F] = TRUE;
    zeb_fuzz::input_begin();
    for (size_t i = 0; i < in.size; i++)
        calrece_framing_process(&p, in.data[i]);
    zeb_fuzz::input_end();
    debug_flag[0x2F] = FALSE;
    router_info_set(router, CALRECE_RINFO_PORT, 0);
    zeb_fuzz::switcher_router_reset(router, CONSOLE_INPUTS);
    return 0;
}
