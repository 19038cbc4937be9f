// The M60 reader's receive side as the coax bus master's bytes reach it: the byte handler's
// framing (byte count, slave number, escapes, the 14-bit checksum, a full ring of eight) and the
// walk of each good frame's items into router "FZM" and the preset store. The first byte picks
// the slave number (bits 0-4), transmission (bit 5: acknowledgements and poll answers go to no
// port) and how often the task works off the ring (bits 6-7; 0: only at the end). Each input
// starts from an empty ring and an empty store, and a router without crosspoints.
#include <memory>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/output_router.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "port/win32.h"
#include "readers/zeb/qrm60.h"

namespace {

const char *const OUTPUTS[] = {"001[1]", "006[1]", "006[2]", "007[6]", "250[1]", "16384[3]"};

// The task's pass: every complete frame in the ring, walked in order.
void drain(QRM60_PORT *p) {
    while (p->_rx_get != p->_rx_put2) {
        p->_rx_get = (p->_rx_get + 1) % QRM60_RX_BUFFERS;
        const QRM60_RXBUFFER &r = p->_rx_buf[p->_rx_get];
        qrm60_message_decode(p, r.buffer, r.bytecount);
    }
}

} // namespace

int fuzz_coax_m60(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        return zeb_fuzz::output_router_make("FZM", OUTPUTS);
    }();
    static std::unique_ptr<QRM60_PORT> p = [] {
        auto made = std::make_unique<QRM60_PORT>();
        InitializeCriticalSection(&made->cs_prefs, 0);
        return made;
    }();
    // The rings, states and store afresh; the bus ranges of a record just set up.
    p->_rx_get = p->_rx_put1 = p->_rx_put2 = p->_rx_old_put = 0;
    p->_rx_upcount = p->_rx_dncount = p->_rx_checksum = p->_rx_decode = 0;
    p->_rx_state = QRM60_RXS_IDLE;
    p->_tx_get = p->_tx_put = p->_tx_upcount = p->_tx_checksum = 0;
    p->_tx_dncount = -1;
    p->_tx_state = QRM60_TXS_IDLE;
    for (WORD c = 0; c < QRM60_MAXCHN; c++)
        p->bus_range[c] = c < 3 ? QRM60_BUSRANGE{0, 40} : QRM60_BUSRANGE{250, 250};
    p->pstsave_timer = 0;
    qrm60_preset_init(p.get());
    p->logical_port = 0xFFFF;
    p->device_index = router;
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    p->my_poll_no = seed & 0x1F;
    p->_tx_enable = (seed >> 5) & 1;
    size_t every = seed >> 6;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        qrm60_rx_byte(p.get(), in.byte());
        if (every && i % every == 0)
            drain(p.get());
    }
    drain(p.get());
    zeb_fuzz::input_end();
    zeb_fuzz::output_router_reset(router, OUTPUTS);
    return 0;
}
