// The switcher name server's receive pass on whatever a switcher sends, and the name frame built
// from the same bytes as a device's text: its layout holds for any text (no byte below 0x20 or
// 0x7F between the name's TABs, the end byte last).
#include <cstdlib>
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "writers/names/gv_name_server.h"

int fuzz_gswr_rx(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::input_begin();
    WORD n = size > KOQ_GSWR_RXBUFFER ? KOQ_GSWR_RXBUFFER : static_cast<WORD>(size);
    if (koq_gswr_rx_parse(data, n) > n)
        abort();
    char text[STATDEV_TEXT_SIZE] = {};
    if (size)
        memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
    BYTE frame[KOQ_GSWR_FRAME_MAX];
    WORD length = gswr_name_frame(text, frame, sizeof frame);
    size_t name = strlen(text);
    if (length != 25 + name || frame[length - 1] != 0x02)
        abort();
    for (size_t i = 10; i < 10 + name; i++)
        if (frame[i] < 0x20 || frame[i] == 0x7F)
            abort();
    zeb_fuzz::input_end();
    return 0;
}
