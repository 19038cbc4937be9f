// One datagram as a 5911 board sends it, taken by the unit as from the board's address and
// port 10016: the header checked against what arrived, the link processed (sequence numbers,
// acknowledgements, resets) and the control message it delivers dispatched into input states
// or an answer. Nothing is read past the datagram and the link's ring keeps its bounds.
#include <cstdlib>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "gpi/boards/dio5911.h"
#include "gpi/gpiport.h"

int fuzz_gpi5911_udp(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    constexpr DWORD BOARD = 0x0A000002;
    dio5911_init();
    DWORD list = DWORD(INDEX_5911_PORT) << 16 | 6144;
    dio5911_inputs_setup(1, &list);
    dio5911com_port[0].set_up = TRUE;
    dio5911com_port[0].ioaddress = 6144;
    WORD stale = NULL_5911_DEVICE;
    WORD board = dio5911com_device_setup(RM_DEV5911E, 0, "WUK", BOARD, 0, 64, &stale);
    if (board >= MAX_5911_DEVICE_PER_PORT)
        abort();
    for (DIO5911GROUP &g : dio5911_port_ctrl.group) {
        g.device_no = board;
        g.addr_in_device = 0;
    }
    zeb_fuzz::input_begin();
    dio5911udp_datagram_process(
        0, data, size, BOARD, STD_5911_UDP_PORT,
        [](void *, WORD slot, const BYTE *m, WORD n) {
            if (n > DIO5911UDP_BUFLEN)
                abort();
            dio5911com_message_process(0, slot, m, n);
        },
        nullptr);
    zeb_fuzz::input_end();
    const DIO5911UDP_DEVICE &d = dio5911udp_port[0].device_ctrl[board];
    if (d.tx_put >= TXBUFFER_COUNT || d.tx_get >= TXBUFFER_COUNT || d.sequence_in_expected == 0 ||
        d.sequence_in_expected > DIO5911_SEQ_MAX)
        abort();
    return 0;
}
