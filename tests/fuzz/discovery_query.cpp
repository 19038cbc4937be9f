// Discovery queries: any datagram from port 10020 or another port (first byte) gets either no
// reply or one that fits its buffer and states its own length.
#include <cstdlib>
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "net/setup/discovery.h"

int fuzz_discovery_query(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::cursor in{data, size};
    WORD port = (in.byte() & 1) ? QUERYZEB_PORT : 10030;
    BYTE reply[SETUPZEB_HEADER_SIZE + 256];
    zeb_fuzz::input_begin();
    WORD n = QueryZEB_reply(0x0A4D0402, port, in.data, in.size, reply, sizeof reply);
    zeb_fuzz::input_end();
    if (n > sizeof reply || (n && n != SETUPZEB_HEADER_SIZE + setupzeb_word(reply + 22)))
        abort();
    return 0;
}
