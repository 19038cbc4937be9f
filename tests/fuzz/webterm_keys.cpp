// The web terminal's debug control requests ("DBC"/"DBQ"): the first byte chooses the
// connection (an administrator, the user "op", or either through the service id) and the
// code letters; the rest, split at each end mark, is the code and Param of one request each,
// dispatched as the websocket task does. The keys that reach the web keyboard ring are read
// back as the keyboard reader reads them.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "web/api/wapi_debug.h"
#include "web/api/wapi_dispatch.h"
#include "web/websocket.h"

namespace zeb_fuzz {
void web_fixed_sessions();
}

int fuzz_webterm_keys(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    zeb_fuzz::web_fixed_sessions();
    static bool history = [] {
        wapi_dbgh_init();
        return true;
    }();
    (void)history;
    zeb_fuzz::cursor in{data, size};
    uint8_t choice = in.byte();
    bool op = choice & 1;
    zeb_fuzz::input_begin();
    WebsocketClear();
    webterm_init();
    WEBPORT &w = WebsocketCtrl[0];
    snprintf(w.proto, sizeof w.proto, "%s", op ? "op.fedcba9876543210" : "Admin.0123456789abcdef");
    w.service = (choice & 2) != 0;
    w.state = WS_OPEN;
    const std::string user = op ? "op" : "Admin";
    std::string rest(reinterpret_cast<const char *>(in.data), in.size);
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find('\x03', at);
        if (end == std::string::npos)
            end = rest.size();
        std::string r = std::string(choice & 4 ? "DBQ" : "DBC") + user + '\0' +
                        rest.substr(at, end - at) + '\x03';
        if (r.size() <= 0xFFFF)
            wapi_event_receive(0, reinterpret_cast<const BYTE *>(r.data()),
                               static_cast<WORD>(r.size()), TRUE);
        while (webterm_kbhit())
            webterm_getch();
        at = end + 1;
    }
    wapi_zebdbgh_send(0);
    if (!wapi_term_send(0))
        wapi_term2_send(0);
    WebsocketClear();
    zeb_fuzz::input_end();
    return 0;
}
