// Received ICMP packets through the reply check: any bytes, as the raw socket hands them over
// with their IP header in front.
#include <cstdlib>

#include "console/debug/ping.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"

int fuzz_ping_reply(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::input_begin();
    pack(1);
    int length = size > 65535 ? 65535 : static_cast<int>(size);
    int r = unpack(size ? data : nullptr, length);
    if (r != 1 && r != -1)
        abort();
    zeb_fuzz::input_end();
    return 0;
}
