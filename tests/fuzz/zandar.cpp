// The Zandar reply parser as a multiviewer's bytes reach it, in each transmit state (the first
// input byte picks it): a line break and ">" accept, a line beginning "F" refuses, and bytes
// with no command in flight are dropped. The port is bound to no serial line.
#include "writers/multiviewers/zandar.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"

namespace {

constexpr LPORT L = 3;

} // namespace

int fuzz_zandar(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    static bool made = [] {
        zeb_fuzz::start_unit();
        zndr_init();
        return true;
    }();
    (void)made;
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    zndr_link_reset(L);
    WORD state = static_cast<WORD>(choice % 6);
    zndr_link[L]._tx_state = state;
    zeb_fuzz::input_begin();
    while (in.size) {
        zndr_rx_byte(L, in.byte());
        WORD now = zndr_link[L]._tx_state.load();
        WORD rx = zndr_link[L]._rx_state.load();
        if (now > ZTXS_NAKD ||
            (rx != ZRXS_IDLE && rx != ZRXS_ERRCODE && rx != ZRXS_PROMPT && rx != ZRXS_ERRPROMPT))
            abort();
        if (now == ZTXS_ACKD || now == ZTXS_NAKD)
            zndr_link[L]._tx_state = state; // the next command in the same state
    }
    zeb_fuzz::input_end();
    zndr_link_reset(L);
    return 0;
}
