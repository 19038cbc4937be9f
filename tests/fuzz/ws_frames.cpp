// Websocket frames of an open page: the bytes after the first (the chunk length) are fed to a
// fresh slot in chunks of that length, through frame decoding, the joining of frames split
// between reads, the reassembly of fragments, the split of text messages into web API requests
// and their dispatch, as the user "op" (no administrator rights) of the fixed session store.
#include <cstring>
#include <string>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "web/websocket.h"

namespace zeb_fuzz {
void web_fixed_sessions();
}

int fuzz_ws_frames(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::web_fixed_sessions();
    zeb_fuzz::cursor in{data, size};
    size_t chunk = static_cast<size_t>(in.byte()) * 8 + 1;
    zeb_fuzz::input_begin();
    WebsocketClear();
    WEBPORT &w = WebsocketCtrl[0];
    memcpy(w.proto, "op.fedcba9876543210", 20);
    w.state = WS_OPEN;
    for (size_t at = 0; at < in.size && w.state == WS_OPEN; at += chunk) {
        size_t n = std::min(chunk, in.size - at);
        WebSocket_rxprocess(0, in.data + at, static_cast<WORD>(n));
    }
    // A page that was told to close answers whatever comes with a close.
    WebSocket_rxprocess(0, in.data, static_cast<WORD>(std::min<size_t>(in.size, 16)));
    WebsocketClear();
    zeb_fuzz::input_end();
    return 0;
}
