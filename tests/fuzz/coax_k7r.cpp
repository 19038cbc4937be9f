// The K7R reader's receive side as a 36 Series router's bytes reach it: the byte handler's
// cutting into fixed-length messages (0xC1, 0xC9, 0xD0 ending 0xFE, strays between them, a full
// ring of eight) and the decoding of each into router output control for router "FZK". The first
// byte picks the take monitor (bit 0), the poll number (bits 1-5; answers go to no port) and how
// often the task works off the ring (bits 6-7; 0: only at the end). Each input starts from an
// empty ring and a router without crosspoints.
#include <cstring>
#include <memory>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/output_router.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/zeb/qrk7ra.h"

namespace {

const char *const OUTPUTS[] = {"005[1]", "005[2]", "005[3]", "005[4]", "003[1]", "255[4]"};

void drain(QRK7R_PORT *p) {
    while (p->_rx_get != p->_rx_put2) {
        p->_rx_get = (p->_rx_get + 1) % QRK7R_RX_BUFFERS;
        const QRK7R_RXBUFFER &r = p->rx_buf[p->_rx_get];
        qrk7ra_message_decode(p, r.buffer, r.bytecount);
    }
}

} // namespace

int fuzz_coax_k7r(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        return zeb_fuzz::output_router_make("FZK", OUTPUTS);
    }();
    static std::unique_ptr<QRK7R_PORT> p = std::make_unique<QRK7R_PORT>();
    memset(static_cast<void *>(p.get()), 0, sizeof *p);
    p->logical_port = 0xFFFF;
    p->device_index = router;
    p->comled_handle = NULL_COMLED_HANDLE;
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    qrk7ra_take_monitor = seed & 1;
    WORD poll = (seed >> 1) & 0x1F;
    p->poll_no = poll ? static_cast<WORD>(0xA0 + poll) : 0;
    size_t every = seed >> 6;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        qrk7ra_rx_byte(p.get(), in.byte());
        if (every && i % every == 0)
            drain(p.get());
    }
    drain(p.get());
    zeb_fuzz::input_end();
    zeb_fuzz::output_router_reset(router, OUTPUTS);
    return 0;
}
