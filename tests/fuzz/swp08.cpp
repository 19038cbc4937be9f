// The SW-P-08 reader's receive side: the input's bytes through the deframer (DLE/STX framing,
// DLE doubling, byte count, checksum, the store's limit), every accepted frame through the
// decoding table, on one port record put back to its cleared state before each input. The
// record has no router and no connection: acknowledgements and crosspoints end at the reader's
// own checks for them.
#include <cstring>

#include "exec/rws.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "memory/pgmmem.h"
#include "readers/swp08e.h"

namespace {

SWP08_PORT &start() {
    static SWP08_PORT cleared;
    static bool done = [] {
        rws_module_init();
        zeb_fuzz::start_runtime();
        if (!swp08e_init())
            abort();
        memcpy(static_cast<void *>(&cleared), &swp08e_port_ctrl[0], sizeof cleared);
        return true;
    }();
    (void)done;
    SWP08_PORT &p = swp08e_port_ctrl[0];
    memcpy(static_cast<void *>(&p), &cleared, sizeof p);
    return p;
}

} // namespace

int fuzz_swp08(const uint8_t *data, size_t size) {
    SWP08_PORT &p = start();
    zeb_fuzz::input_begin();
    for (size_t i = 0; i < size; i++)
        swp08e_framing_process(&p, data[i]);
    zeb_fuzz::input_end();
    return 0;
}
