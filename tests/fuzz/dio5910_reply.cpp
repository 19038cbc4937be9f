// What a 5910 board or a virtual 5910 peer sends back: the input's first byte chooses a board
// reply or a peer read, the rest is the bytes as the serial line delivers them, applied to a
// port whose 64 groups were all polled. Input states only ever hold what a record carried.
#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "gpi/boards/dio5910.h"
#include "gpi/gpiport.h"

int fuzz_dio5910_reply(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    bool peer = in.byte() & 1;
    // A port without its serial line: the unit's serial devices off, so the port keeps its
    // record with no tasks or traffic (a line whose device is only missing would be installed).
    serial_enable = FALSE;
    dio5910_init();
    dio5910_port_setup(0xFFFFFFFF, peer ? RM_DIO5910V : RM_DIO5910A, 6);
    WORD idx = dio5910_port_of(6);
    if (idx >= MAX_5910_PORT)
        abort();
    dio5910_port_ctrl[idx].input_start_group = 0;
    BYTE polled[64];
    memset(polled, 1, sizeof polled);
    WORD length = static_cast<WORD>(in.size > 400 ? 400 : in.size);
    zeb_fuzz::input_begin();
    if (peer)
        dio5910_peer_apply(idx, in.data, length, polled);
    else
        dio5910_reply_apply(idx, in.data, length, polled);
    zeb_fuzz::input_end();
    for (const DIO5910GROUP &g : dio5910_port_ctrl[idx].group)
        if (g.input_status[1] || g.input_status[2])
            abort();
    dio5910_port_remove(6);
    return 0;
}
