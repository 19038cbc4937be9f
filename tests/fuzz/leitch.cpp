// The Leitch terminal protocol's receive side, both ways it reaches the reader: the serial
// byte handler that cuts CR-ended lines (LF ignored, the prompt neither ending nor entering a
// line, 512 bytes at most) with each line through the status parse, and the Telnet scan with
// its dialogue texts, control bytes and status lines into router "FZL" of the fuzz root. The
// first byte picks which; each input starts from cleared records and a router without inputs.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/harris/harrise.h"
#include "readers/harris/leitcha.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"010[1]", "010[2]", "031[16]", "000[1]", "65535[1]", "999[1]"};

MEMIDX start() {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        harrise_init();
        MEMIDX router = NULL_MEMIDX;
        if (get_router_index("FZL", &router) == RETVAL_FAIL)
            abort();
        for (const char *name : OUTPUTS)
            if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                     CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
                abort();
        return router;
    }();
    return made;
}

void router_reset(MEMIDX router) {
    router_info_set(router, HARRISE_RINFO_PORT, 0);
    for (const char *name : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, name, NT_SECONDARY), nullptr, 0);
    std::vector<MEMIDX> made;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *in = router_input_record(i); in && in->router == router)
                made.push_back(i);
    }
    for (MEMIDX i : made)
        router_input_destroy(router, i);
}

} // namespace

int fuzz_leitch(const uint8_t *data, size_t size) {
    MEMIDX router = start();
    zeb_fuzz::cursor in{data, size};
    BYTE mode = in.byte();
    zeb_fuzz::input_begin();
    if (mode & 1) {
        static LEITCH_PORT p;
        static BOOL made = [] {
            InitializeCriticalSection(&p.cs_tx, 0);
            return TRUE;
        }();
        (void)made;
        p._rx_get = p._rx_put1 = p._rx_put2 = p._rx_old_put = p._rx_upcount = 0;
        p._rx_state = LTC_RXS_IDLE;
        p._tx_get = p._tx_put = p._tx_upcount = 0;
        p._tx_dncount = -1;
        p.logical_port = 0xFFFF;
        p.tx_timeout = 250;
        while (in.size) {
            if (!leitcha_rx_byte(&p, in.byte()))
                continue;
            // The task's side: every line the handler completed, through the parse.
            while (p._rx_get != p._rx_put2) {
                p._rx_get = (p._rx_get + 1) % MAX_RX_BUFFER;
                const LEITCH_BUFFER &line = p.rx_buf[p._rx_get];
                DWORD output = 0, input = 0;
                WORD level = 0;
                if (line.bytecount > MAX_RX_BYTE)
                    abort();
                if (leitcha_status_parse(line.buffer, line.bytecount, &output, &input, &level) &&
                    (level < 1 || level > 16))
                    abort();
            }
        }
    } else {
        HARRISE_PORT &p = harrise_port_ctrl[0];
        harrise_port_clear(&p, 0);
        p.link.router_index = router;
        p.model = (mode & 2) ? RM_HARRIS2E : RM_HARRISE;
        router_info_set(router, HARRISE_RINFO_PORT, 1);
        while (in.size)
            harrise_rx_byte(&p, in.byte());
    }
    zeb_fuzz::input_end();
    router_reset(router);
    return 0;
}
