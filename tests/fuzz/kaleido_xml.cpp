// The Kaleido XML reply side: a node's stream cut into chunks as the TCP reads bring them,
// through the K2/Alto or the KMX receiver (the first byte chooses; each further length byte
// gives a chunk, 0 ends a receive call), then every collected message through the reply
// recognition. The option list reads the same bytes as a variable's text. Each input starts
// from a fresh receive control.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "writers/kaleido/xml/kldxml.h"

namespace {

void check_messages(const KLDXML_RXCTL &ctl) {
    if (ctl.put >= ctl.slots)
        abort();
    for (WORD i = 0; i < ctl.put; i++) {
        const KLDXML_RXBUF &m = ctl.select[i];
        if (m.ptr < ctl.buffer || m.ptr + m.length > ctl.buffer + KLDXML_RXBUF_SIZE ||
            m.ptr[m.length] != 0 || m.length == 0)
            abort();
        kldxml_reply_kind(m.ptr, m.length);
    }
}

} // namespace

int fuzz_kaleido_xml(const uint8_t *data, size_t size) {
    zeb_fuzz::start_runtime();
    zeb_fuzz::start_unit();
    zeb_fuzz::input_begin();
    static KLDXML_RXCTL ctl;
    zeb_fuzz::cursor in{data, size};
    BYTE choice = in.byte();
    kldxml_rx_init(&ctl, choice & 1 ? KLDXML_KMX_SLOTS : KLDXML_K2_SLOTS,
                   choice & 1 ? "KLDKMX" : "KLDK2");
    kldxml_rx_begin(&ctl);
    bool arrived = false;
    while (in.size > 0) {
        // A length byte: 0 ends this receive call, else that many bytes (times 16 when the
        // choice byte's second bit is set, so chunks reach the buffer's limits).
        BYTE n = in.byte();
        if (n == 0) {
            kldxml_rx_end(&ctl, arrived);
            check_messages(ctl);
            kldxml_rx_begin(&ctl);
            arrived = false;
            continue;
        }
        size_t length = choice & 2 ? n * 16u : n;
        if (length > in.size)
            length = in.size;
        arrived = true;
        KLDXML_RX r = kldxml_rx_chunk(&ctl, reinterpret_cast<const char *>(in.data),
                                      static_cast<WORD>(length));
        in.data += length;
        in.size -= length;
        if (r != KLDXML_RX::MORE) {
            kldxml_rx_end(&ctl, TRUE);
            check_messages(ctl);
            kldxml_rx_begin(&ctl);
            arrived = false;
        }
    }
    kldxml_rx_end(&ctl, arrived);
    check_messages(ctl);

    char text[256];
    size_t t = size < sizeof text - 1 ? size : sizeof text - 1;
    memcpy(text, data, t);
    text[t] = 0;
    KLDXML_OPTIONS options;
    kldxml_options_apply(&options, text);
    kldxml_params_apply(&options, text);
    zeb_fuzz::input_end();
    return 0;
}
