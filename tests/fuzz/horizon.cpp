// The Horizon HX-GPI reader's receive side: the serial callback's echo check and reply states
// after a status request, a take or the op-switch command (the first byte picks which), with the
// reply handed over at its prompt, and both reply scanners over the line and over the raw input.
// Each input starts from a cleared port record; there is no port, so nothing is sent.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/gv/horizona.h"

int fuzz_horizon(const uint8_t *data, size_t size) {
    static bool made = [] {
        zeb_fuzz::start_unit();
        horizona_init();
        return true;
    }();
    (void)made;
    static const char *const COMMANDS[] = {"DIN 12,,VIDEO\r", "TIN 12,VTR2,VIDEO\r", "SOS 0\r"};
    static const COM_STATE KINDS[] = {COMS_DIN, COMS_TIN, COMS_SOS};
    zeb_fuzz::cursor in{data, size};
    BYTE pick = in.byte();
    HORIZON_PORT &p = horizon_port_ctrl[0];
    int k = pick % 3;
    size_t n = strlen(COMMANDS[k]);
    memcpy(p.tx_buf, COMMANDS[k], n);
    p.tx_put1 = static_cast<int32_t>(n);
    p.tx_get = p.tx_put1;
    // With the top bit the echo has already come back.
    p.tx_echo = (pick & 0x80) ? p.tx_put1 : 0;
    p.base_state = KINDS[k];
    p.comm_state = (pick & 0x80) ? KINDS[k] + COMS_LF1 : KINDS[k];
    p.rx_get = p.rx_put1 = p.rx_put2 = 0;
    zeb_fuzz::input_begin();
    const uint8_t *raw = in.data;
    size_t raw_size = in.size;
    while (in.size) {
        if (!horizon_rx_byte(&p, in.byte()))
            continue;
        // The task's side of a completed reply: both scanners, then the line is released.
        if (p.rx_put2 < 0 || p.rx_put2 > HORIZON_BUFFER)
            abort();
        DWORD output = 0;
        char input[20];
        for (BOOL take : {FALSE, TRUE})
            if (horizon_reply_scan(p.rx_buf, static_cast<WORD>(p.rx_put2), take, &output, input,
                                   sizeof input) &&
                strlen(input) > 19)
                abort();
        p.rx_put2 = 0;
        p.comm_state = COMS_IDLE;
    }
    DWORD output = 0;
    char input[20];
    WORD length = static_cast<WORD>(raw_size > 4096 ? 4096 : raw_size);
    horizon_reply_scan(raw, length, pick & 1, &output, input, sizeof input);
    zeb_fuzz::input_end();
    return 0;
}
