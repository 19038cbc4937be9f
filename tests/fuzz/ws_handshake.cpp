// Websocket opening handshakes: one request (in two pieces, split where the first byte says)
// through a fresh slot's handshake: the header parse, the sub-protocol validation against a
// fixed session store (the administrator's and a user's session, and a service id), and the
// answer. The parse and the validation also run on their own over the same bytes.
#include <cstring>
#include <string>

#include "core/settings.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/object.h"
#include "web/api/wapi.h"
#include "web/waccount.h"
#include "web/websocket.h"
#include "web/wsession.h"

namespace zeb_fuzz {

// Two sessions of fixed ids ("0123456789abcdef" for Admin, "fedcba9876543210" for the user
// "op" of index 2) and the service id "svc"; once per process.
void web_fixed_sessions() {
    static bool made = [] {
        WebsocketInit();
        web_core_init();
        WAPI_USER u{};
        u.index = 2;
        memcpy(u.privilege, "User", 5);
        object_create2(wapi_user_object_type, "op", &u);
        const struct {
            const char *id;
            WORD user_index;
        } fixed[] = {{"0123456789abcdef", 0}, {"fedcba9876543210", 2}};
        for (const auto &f : fixed) {
            WEB_SESSION_OBJECT_TAG s{};
            memcpy(s.session_id, f.id, WEB_SESSION_ID_SIZE);
            s.user_index = f.user_index;
            s.session_timeout = 0; // never expires
            object_create2(web_session_object_type, s.session_id, &s);
        }
        memcpy(websocket_service_session_id, "svc", 4);
        return true;
    }();
    (void)made;
}

} // namespace zeb_fuzz

int fuzz_ws_handshake(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::web_fixed_sessions();
    zeb_fuzz::cursor in{data, size};
    size_t split = in.byte();
    std::string text(reinterpret_cast<const char *>(in.data), in.size);
    zeb_fuzz::input_begin();
    WebsocketClear();
    WORD slot = static_cast<WORD>(split % MAX_WEBSOCKET);
    size_t first = split < text.size() ? split : text.size();
    WebSocket_rxprocess(slot, reinterpret_cast<const BYTE *>(text.data()),
                        static_cast<WORD>(first));
    WebSocket_rxprocess(slot, reinterpret_cast<const BYTE *>(text.data() + first),
                        static_cast<WORD>(std::min<size_t>(text.size() - first, 0xFFFF)));
    // A second page with the same protocol while the first is open.
    if (WebsocketCtrl[slot].state == WS_OPEN)
        Websocket_validation(static_cast<WORD>((slot + 1) % MAX_WEBSOCKET),
                             WebsocketCtrl[slot].proto);
    std::string request = text.substr(0, 2048);
    WS_HANDSHAKE hs;
    websocket_handshake_parse(request.c_str(), &hs);
    Websocket_validation(slot, hs.protocol);
    WebsocketClear();
    zeb_fuzz::input_end();
    return 0;
}
