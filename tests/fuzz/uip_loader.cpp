// The firmware loader's receiver fed a byte stream (first byte even), or a firmware file's
// header and image read as the message handlers read it (odd); nothing may stop the unit.
#include "frontpanel/uipbtl.h"
#include "frontpanel/uiplink.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"

int fuzz_uip_loader(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::cursor in{data, size};
    uint8_t mode = in.byte();
    zeb_fuzz::input_begin();
    if (mode & 1) {
        zeb_fuzz::write_file(zeb_fuzz::unit_path("UIPPGM.BIN"), in.data, in.size);
        WORD version, crc, platform;
        uip_btl_prep(UIP_STD_PORT, &version, &crc, &platform);
    } else {
        uip_btl_init(UIP_STD_PORT);
        while (in.size)
            uipbtl_rx_interrupt(UIP_STD_PORT, in.byte());
    }
    zeb_fuzz::input_end();
    return 0;
}
