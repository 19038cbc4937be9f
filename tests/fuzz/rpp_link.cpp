// What remote panels send back on the bus: the input's first byte puts the master's link into
// one of its waiting states (the answer to a poll, the group bytes of a read, a memory read from
// the transfer device), the rest is the bytes as the line delivers them, with a transmit-ready
// event after each so the link moves on as on the line. The link stays in its own states and
// never stores past its buffers.
#include <cstdlib>

#include "comm/serial/async.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "gpi/panelbus/qrrpp.h"
#include "gpi/panelbus/rpp.h"

namespace {

bool known_state(BYTE s) {
    return (s >= CS_DAT && s <= CS_QIG3) || (s >= CS_SOG && s <= CS_SOG3) || s == CS_DSO ||
           s == CS_DSO1;
}

} // namespace

int fuzz_rpp_link(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    constexpr LPORT lp = 4;
    qrrpp_init();
    qrrpp_lport[lp].device_index = 1;
    qrrpp_setup_execute(lp);
    WORD idx = qrrpp_port_of(lp);
    if (idx >= MAX_QRRPP_PORT)
        abort();
    qrrpp_io_map(idx, 0);
    qrrpp_device_setup_execute(lp, 1001, 0);
    RPP_PORT_CTRL &p = rpp_port_ctrl[idx];
    p.device_id_assign_flag[0] = TRUE;
    BYTE mode = in.byte();
    p.address = 0;
    p.cstate = (mode & 1) ? CS_QIG3 : CS_QIC2;
    p.groups = static_cast<BYTE>(in.byte() | 0x01);
    p.in_count = 0;
    for (BYTE g = p.groups; g; g &= static_cast<BYTE>(g - 1))
        p.in_count++;
    BYTE buffer[MAX_MT_READ_DATA];
    if (mode & 2) {
        p.device_active[0] = TRUE;
        read_device_memory(0, &p, 0, 0x80, buffer, static_cast<WORD>(in.byte() % 120));
        p.mt_start = FALSE;
    }
    if (mode & 4)
        write_device_memory(0, &p, 0, 0x90, buffer, 2);
    WORD length = static_cast<WORD>(in.size > 400 ? 400 : in.size);
    zeb_fuzz::input_begin();
    for (WORD i = 0; i < length; i++) {
        rpp_link_receive(lp, in.data[i]);
        rpp_interrupt(lp, ASYNC_INT_TX, nullptr);
        if (!known_state(p.cstate) || p.in_index > sizeof p.in_data ||
            p.out_count > MAX_MT_OUT_DATA || p.mt_index > MAX_MT_READ_DATA + 1)
            abort();
        if ((i & 15) == 15)
            rpp_process(idx);
    }
    zeb_fuzz::input_end();
    qrrpp_remove_execute(lp, 1, TRUE);
    return 0;
}
