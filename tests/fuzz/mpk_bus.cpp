// The MPK panel bus as a main's bytes reach it: the DD35 and the Saturn byte handlers (a 0xFE
// in the input is a break, 0xFD sends the next byte as it is), each task pass after every byte
// with the messages they committed (define-polls, resets, parallel-input requests, lamp bytes and
// display texts), and the lamp decoding of the DD35, Kayak and Saturn tables, on port records of
// no line (their answers go nowhere) and switchers without a router.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "readers/bts/mpk3040.h"
#include "readers/bts/mpkdd35.h"

int fuzz_mpk_bus(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    static bool made = false;
    if (!made) {
        mpkDD35_init();
        mpk3040_init();
        made = true;
    }
    // A port of each reader as set-up leaves it, on no serial line.
    MPKDD35_PORT *p = &mpkDD35_port[0];
    MPK3040_PORT *s = &mpk3040_port_ctrl[0];
    p->logical_port = 0xFFFF;
    p->router_index = NULL_MEMIDX;
    p->_rx_state = MPK_RXS_IDLE;
    p->_rx_get = p->_rx_put1 = p->_rx_put2 = 0;
    p->input_names = mpkDD35_inputs;
    s->logical_port = 0xFFFF;
    s->_rx_state = MPK_RXS_IDLE;
    s->_rx_get = s->_rx_put1 = s->_rx_put2 = 0;
    s->rx_check_time = MPK3040_RX_CHECK_TIME;
    zeb_fuzz::cursor in{data, size};
    zeb_fuzz::input_begin();
    while (in.size) {
        BYTE b = in.byte();
        BOOL brk = b == 0xFE;
        if (b == 0xFD)
            b = in.byte();
        mpkDD35_rx_byte(p, b, brk);
        mpk3040_rx_byte(s, b, brk);
        mpkDD35_task_pass(p, FALSE);
        mpk3040_task_pass(s, FALSE, b);
        char list[500];
        for (const auto *table : {mpkDD35_inputs, kayak_inputs})
            for (WORD dno = 0; dno < 3; dno++) {
                p->input_names = table;
                mpkDD35_input_list(p, dno, static_cast<WORD>(b % 20), b, list, sizeof list);
            }
        p->input_names = mpkDD35_inputs;
        mpk3040_router_update(NULL_MEMIDX, b & 1, b);
    }
    // Whatever the input, both rings are left consistent and every device record still valid.
    mpkDD35_device_delete_check(0, TRUE);
    zeb_fuzz::input_end();
    return 0;
}
