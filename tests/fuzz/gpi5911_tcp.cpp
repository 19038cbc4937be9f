// What a 5911 board's TCP connection delivers: the input's first byte seeds the sizes of the
// reads the stream is cut into, the rest is the stream. Every frame handed over is whole and
// valid, and the reassembly buffer never holds more than it can.
#include <cstdlib>

#include "fuzz/env/targets.h"
#include "gpi/boards/dio5911msg.h"

int fuzz_gpi5911_tcp(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    unsigned seed = data[0];
    data++;
    size--;
    DIO5911TCP_RX rx = {};
    while (size > 0) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 97;
        if (piece > size)
            piece = size;
        COMERR r = dio5911tcp_reassemble(
            &rx, data, piece,
            [](void *, DIO5911TCP_FRAME kind, const BYTE *m, WORD n) {
                if (kind == DIO5911TCP_FRAME::data && (n > DIO5911TCP_DATA_MAX || (n && !m)))
                    abort();
            },
            nullptr);
        if (rx.used >= sizeof rx.data || (r != COMERR_OK && rx.used != 0))
            abort();
        data += piece;
        size -= piece;
    }
    return 0;
}
