// The Avenue link's receive side as a chassis's bytes reach it: the byte callback's state
// machine against an outstanding request (the first input byte picks its frame type, expected
// command and channel), the ring of 32 slots, and the port task's handling of each accepted
// frame against a small model of two chassis. Each input starts from an empty link and a fresh
// model; the port is bound to no serial line, so nothing is sent.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "writers/displays/avenue.h"

namespace {

constexpr LPORT L = 3;

void start() {
    static bool made = [] {
        zeb_fuzz::start_unit();
        avenue_init();
        return true;
    }();
    (void)made;
    avenue_link_reset_state(L);
    avenue_comm[L].avenue_port_index = 0;
    avenue_model_lock(0);
    avenue_model_reset(0);
    for (AVNUSELECT at : {AVNUSELECT{0, 0, 0}, AVNUSELECT{0, 0, 4}, AVNUSELECT{1, 9, 2}}) {
        SDVIDX dev = 0x90000001u + at.address * 64 + at.slot * 8 + at.channel;
        avenue_channel_setup(0, dev, at);
        avenue_device_register(0, dev, at);
    }
    chassis_online(0, 0);
    module_online(0, 0, 0);
    avenue_model_unlock(0);
}

void expect(BYTE choice) {
    static const WORD commands[8] = {0x02,      0x0002, 0x0005, AVRSP_SCV,
                                     AVRPL_SCV, 0x0027, 0x0029, AVRPL_SCV};
    AVENUE_COMM_CTRL &c = avenue_comm[L];
    c.tx_type = (choice & 0x80) ? 1 : 2;
    c.tx_cmd = commands[choice & 7];
    BYTE channel = static_cast<BYTE>((choice >> 3) & 7);
    c.tx_channel = channel > 4 ? 255 : channel;
    c._tx_state = AVTXS_WAITING;
}

} // namespace

int fuzz_avenue(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    start();
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    expect(choice);
    zeb_fuzz::input_begin();
    while (in.size) {
        avenue_rx_byte(L, in.byte(), 0);
        WORD state = avenue_comm[L]._tx_state;
        if (state == AVTXS_ACKD || state == AVTXS_NAKD) {
            AVENUE_RXBUFFER frame;
            while (avenue_rx_take(L, &frame))
                avenue_frame_handle(L, frame);
            expect(choice);
        }
    }
    zeb_fuzz::input_end();
    avenue_comm[L].avenue_port_index = MAX_AVENUE_PORT;
    return 0;
}
