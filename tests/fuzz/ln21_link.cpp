// What line-21 decoders send back to the reader: the input's first byte puts the reader's link
// into one of its waiting states (a poll's answer, the group bytes of a read, a memory read of a
// message), the rest is the bytes as the line delivers them, with a transmit-ready event after
// each. The link stays in its own states and never stores past its read buffer.
#include <cstdlib>

#include "comm/serial/async.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "gpi/line21/qrl21.h"
#include "router/router.h"
#include "router/routerio.h"

int fuzz_ln21_link(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::cursor in{data, size};
    constexpr LPORT lp = 5;
    qrl21_init();
    qrl21_setup(lp, 0, 0, 0, 0, "", RM_QRL21, 1, TRUE);
    WORD idx = qrl21_port_by_logical_port[lp];
    if (idx >= MAX_QRL21_PORT)
        abort();
    RPP_PORT_CTRL &p = ln21_port_ctrl[idx];
    // Decoder 5: an output named 5 of a router found or made for it.
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("L21", &router) == RETVAL_FAIL)
        return 0;
    MEMIDX output = find_router_output(router, "5", TRUE, FALSE);
    if (qrl21_device_setup_execute(lp, router, output) != 0)
        abort();
    p.address = 5;
    BYTE mode = in.byte();
    p.cstate = (mode & 1) ? CS_QIG3 : CS_QIC2;
    p.groups = static_cast<BYTE>(in.byte() | 0x40);
    p.in_count = 0;
    for (BYTE g = p.groups; g; g &= static_cast<BYTE>(g - 1))
        p.in_count++;
    if (mode & 2) {
        p.current_msg_no = static_cast<int32_t>(in.byte() % TOTAL_MESSAGE_NUM);
        read_device_memory(5, &p, 0, 0x1000, p.read_buffer, static_cast<WORD>(in.byte() % 120));
        p.mt_start = FALSE;
    }
    WORD length = static_cast<WORD>(in.size > 400 ? 400 : in.size);
    zeb_fuzz::input_begin();
    for (WORD i = 0; i < length; i++) {
        ln21rdr_receive(lp, in.data[i]);
        ln21rdr_interrupt(lp, ASYNC_INT_TX, nullptr);
        if (p.in_index > sizeof p.in_data || p.mt_index > MAX_MT_READ_DATA + 1 ||
            p.out_count > MAX_MT_OUT_DATA)
            abort();
    }
    zeb_fuzz::input_end();
    qrl21_device_remove_execute(lp, output);
    return 0;
}
