// The changeover unit's input: one line of the input file as the reading task passes it on, with
// the detection pins the first two bytes give. The state it leaves is one the decisions know.
#include <cstdlib>

#include "frontpanel/standins.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "net/changeover.h"

namespace {
BYTE pins[2];
}

int fuzz_aco_input(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::cursor in{data, size};
    pins[0] = in.byte();
    pins[1] = in.byte();
    xover_register_read = [](WORD, WORD reg) -> BYTE {
        return reg == XOVER_PIN_SIGNATURE_REG ? (pins[0] & 1 ? XOVER_PIN_SIGNATURE : pins[0])
                                              : pins[1];
    };
    XoverPortData1 = XoverPortData2 = 0;
    zeb_fuzz::input_begin();
    BOOL taken = aco_input_line(reinterpret_cast<const char *>(in.data), in.size);
    zeb_fuzz::input_end();
    int32_t state = zeb_aco_detect_state;
    if (state < -1 || state > 3)
        abort();
    // Nothing but a report of six flags changes the status bytes.
    if (!taken && (XoverPortData1 != 0 || XoverPortData2 != 0))
        abort();
    return 0;
}
