// The Kaleido serial link's receive side as a multiviewer's bytes reach it: answers, frames with
// their checksums, the ring of 16 slots and the answers held for the gap in a frame of ours. The
// first input byte picks the transmit state (a frame of ours going out, one awaiting its answer,
// or none); the port task's read of the slots follows every byte. The port is bound to no serial
// line, so nothing is sent.
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "writers/kaleido/kaleido.h"

namespace {

constexpr LPORT L = 3;

void start(BYTE choice) {
    static bool made = [] {
        zeb_fuzz::start_unit();
        kldo_init();
        return true;
    }();
    (void)made;
    kldo_link_reset(L);
    KLDO_LINK &k = kldo_link[L];
    switch (choice % 3) {
    case 0:
        break;
    case 1:
        k._tx_put = 10;
        k._tx_get = static_cast<WORD>(1 + (choice >> 4) % 9);
        k._tx_state = KTXS_SENDING;
        break;
    default:
        k._tx_state = KTXS_WAITING;
        break;
    }
}

} // namespace

int fuzz_kaleido_serial(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    start(choice);
    zeb_fuzz::input_begin();
    char text[KLDO_TXBUF_SIZE];
    while (in.size) {
        kldo_rx_byte(L, in.byte());
        WORD n = 0;
        while (kldo_rx_take(L, text, sizeof text, &n))
            if (n >= sizeof text)
                abort(); // a slot's text ends inside its buffer
        if (kldo_link[L]._rx_put.load() >= MAX_KLDORXBUF ||
            kldo_link[L]._rx_bytecount.load() > KLDO_TXBUF_SIZE)
            abort();
    }
    zeb_fuzz::input_end();
    kldo_link_reset(L);
    return 0;
}
