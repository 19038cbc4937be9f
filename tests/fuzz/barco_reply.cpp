// The Barco wall's replies: a stream cut into reads (each length byte gives a chunk, times 16
// when the first byte's low bit is set) through the wall's receive store, then every stored
// message through the module-list reading; the same bytes as an evaluated source text.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "writers/multiviewers/barco.h"
#include "writers/multiviewers/barco2.h"

namespace {

void barco_fuzz_check(const BARCO_RX &rx) {
    if (rx.count > BARCO_RX_MESSAGES || rx.used > BARCO_RX_SIZE)
        abort();
    for (WORD i = 0; i < rx.count; i++) {
        const char *m = barco_rx_message(&rx, i);
        if (rx.start[i] + rx.length[i] >= BARCO_RX_SIZE || m[rx.length[i]] != 0)
            abort();
        BARCO_MODULE_ENTRY e[MAX_BARCO_MODULE];
        WORD count = 0, listed = 0;
        barco_module_list_read(m, rx.length[i], e, MAX_BARCO_MODULE, &count, &listed);
        if (count > MAX_BARCO_MODULE || count > listed)
            abort();
        for (WORD k = 0; k < count; k++)
            if (strnlen(e[k].id, MODULE_IDSIZE) == MODULE_IDSIZE ||
                strnlen(e[k].address, sizeof e[k].address) == sizeof e[k].address)
                abort();
    }
}

} // namespace

int fuzz_barco_reply(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::start_unit();
    zeb_fuzz::input_begin();
    static BARCO_RX rx;
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    barco_rx_clear(&rx);
    while (in.size > 0) {
        BYTE n = in.byte();
        if (n == 0) { // a new receive
            barco_fuzz_check(rx);
            barco_rx_clear(&rx);
            continue;
        }
        size_t length = choice & 1 ? n * 16u : n;
        if (length > in.size)
            length = in.size;
        barco_rx_feed(&rx, in.data, length);
        in.data += length;
        in.size -= length;
    }
    barco_fuzz_check(rx);

    char text[400];
    size_t t = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, t);
    text[t] = 0;
    char out[2000];
    barco_source_packet_format("MOD\"1", "S<1", text, 60, out, sizeof out);
    char name[BARCO_NAME_TEXT_SIZE];
    BYTE colour;
    barco_text_parse(text, name, sizeof name, &colour);
    char wall[40], module[40], source[40];
    barco_name_split(text, wall, module, source, sizeof wall);
    zeb_fuzz::input_end();
    return 0;
}
