// The front-panel link's receiver fed a byte stream: the first byte picks the link port and
// which bytes arrive with a receive error; every completed message reaches the handler whole
// and within the receive buffer; nothing may stop the unit.
#include "core/restart.h"
#include "frontpanel/uiplink.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"

namespace {
WORD longest = 0;
void taken(WORD, UIPCOM_EVENT, BYTE *, WORD length) {
    if (length > longest)
        longest = length;
}
} // namespace

int fuzz_uip_link(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::cursor in{data, size};
    uint8_t mode = in.byte();
    WORD port = mode & 1;
    uip_link_clear(port);
    uip_rx_process_register(port, taken);
    longest = 0;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        BYTE b = in.byte();
        uip_link_rx_byte(port, b, (mode & 0x80) && (i % 97) == 96);
        if ((i & 63) == 63)
            uip_rx_take(port);
    }
    uip_rx_take(port);
    zeb_fuzz::input_end();
    if (longest > MAX_RX_BYTE)
        __builtin_trap();
    return 0;
}
