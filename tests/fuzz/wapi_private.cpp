// The pages' private records through the dispatcher: the first byte picks "UD", "PE", "PC" or
// "TN"; the rest follows the code and the built-in administrator's name, as the records of the
// request, on a fresh user table and fresh private copies: the record parsers, the user
// definitions with the credential store, the stores and the echoes.
#include <cstring>
#include <string>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/object.h"
#include "web/api/wapi.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_private.h"
#include "web/waccount.h"
#include "web/websocket.h"

namespace {

void fresh_tables() {
    object_type_clear(wapi_user_object_type);
    object_type_clear(wapi_private_info_object_type);
    EnterCriticalSection(&cs_user_index);
    wapi_user_index_bitmap = 0x03;
    for (OBJIDX &o : wapi_user_object_list)
        o = NULL_OBJIDX;
    LeaveCriticalSection(&cs_user_index);
}

} // namespace

int fuzz_wapi_private(const uint8_t *data, size_t size) {
    zeb_fuzz::start_unit();
    static bool made = [] {
        WebsocketInit();
        web_core_init();
        wapi_init();
        return true;
    }();
    (void)made;
    zeb_fuzz::cursor in{data, size};
    static const char *const codes[] = {"UD", "PE", "PC", "TN"};
    std::string request = codes[in.byte() & 3];
    request += std::string("Admin\0", 6);
    request.append(reinterpret_cast<const char *>(in.data), std::min<size_t>(in.size, 1000));
    zeb_fuzz::input_begin();
    fresh_tables();
    WebsocketClear();
    WEBPORT &w = WebsocketCtrl[0];
    memcpy(w.proto, "Admin.0123456789abcdef", 23);
    w.state = WS_OPEN;
    wapi_event_receive(0, reinterpret_cast<const BYTE *>(request.data()),
                       static_cast<WORD>(request.size()), FALSE);
    WebsocketClear();
    zeb_fuzz::input_end();
    return 0;
}
