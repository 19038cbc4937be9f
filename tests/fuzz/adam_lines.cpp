// The Telex ADAM transmitter's receive side as an intercom's bytes reach it: the byte handler's
// CR and checksum-and-LF lines with pauses (each input byte's top bit adds a 21 ms pause), and
// the task's handling of each line taken: "OK", "!" errors, "SZ:" sizes and name lines. The port
// has no router, so a name line finds no source and nothing is sent.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "writers/names/adam2.h"

int fuzz_adam_lines(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    static bool made = [] {
        zeb_fuzz::start_unit();
        return true;
    }();
    (void)made;
    static ADAM_PORT p;
    p = {};
    p.logical_port = 3;
    p.router_index = NULL_MEMIDX;
    p.comled_handle = NULL_COMLED_HANDLE;
    p.iplist_handle = ADAM_NULL_USER;
    zeb_fuzz::cursor in{data, size};
    zeb_fuzz::input_begin();
    DWORD now = 1000;
    while (in.size) {
        BYTE b = in.byte();
        now += (b & 0x80) ? 21 : 1;
        adam_rx_byte(&p, b & 0x7F, now);
        adam_rx_message_check(&p);
    }
    zeb_fuzz::input_end();
    return 0;
}
