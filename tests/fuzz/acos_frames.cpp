// The ACOS link's receive side as a switcher's bytes reach it: the frame state machine with
// envelopes, checksums and the 50 ms pause (each input byte's top bit adds 51 ms, its value the
// low seven bits, a 0x7F escaping a whole byte next), and the task's processing of every entry
// the receiver completed, with the names receiver's slots at their defaults.
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "writers/names/koq_acos.h"

int fuzz_acos_frames(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    static KOQ_ACOS_PORT *p = new KOQ_ACOS_PORT();
    p->logical_port = 3;
    p->_rx_state = ACOS_RXS_IDLE;
    p->_rx_get1 = p->_rx_put1 = p->_rx_put2 = 0;
    p->_rx_put3 = KOQ_ACOS_RX_BUFFERS;
    p->_comled_handle = NULL_COMLED_HANDLE;
    zeb_fuzz::cursor in{data, size};
    zeb_fuzz::input_begin();
    DWORD now = 1000;
    while (in.size) {
        BYTE b = in.byte();
        now += (b & 0x80) ? 51 : 1;
        b &= 0x7F;
        if (b == 0x7F)
            b = in.byte();
        koq_acos_rx_byte(p, b, now);
        koq_acos_message_process(p);
    }
    zeb_fuzz::input_end();
    return 0;
}
