// The web API's user table: created once, read by name. The definitions of users arrive later
// through their own records and fill this table; until then it is empty.
#include "web/wapi.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "exec/ets.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "web/wapi_tx.h"

OBTHDL wapi_user_object_type = NULL_OBTHDL;
BYTE wapi_user_index_bitmap;
OBJIDX wapi_user_object_list[WAPI_MAX_USER];
CRITICAL_SECTION cs_user_index;

namespace {
std::once_flag wapi_made;
}

void wapi_init() {
    std::call_once(wapi_made, [] {
        InitializeCriticalSection(&cs_user_index, 0);
        exec_set_cs_debug_name(&cs_user_index, __FILE__, __LINE__);
        wapi_user_object_type = object_type_create(4, sizeof(WAPI_USER), WAPI_USERNAME_SIZE, TRUE);
        EnterCriticalSection(&cs_user_index);
        wapi_user_index_bitmap = 0;
        for (OBJIDX &o : wapi_user_object_list)
            o = NULL_OBJIDX;
        wapi_user_index_bitmap |= 0x03; // 0 means none, 1 is reserved
        dbg_printf("\nSet default user bit ");
        LeaveCriticalSection(&cs_user_index);
        wapi_ringbuffer_init();
    });
}

BOOL wapi_user_find(const char *name, WAPI_USER *user) {
    wapi_init();
    if (!name || !*name || strlen(name) >= WAPI_USERNAME_SIZE)
        return FALSE;
    WAPI_USER found{};
    if (_object_find2(wapi_user_object_type, name, &found, __FILE__, __LINE__) == NULL_OBJIDX)
        return FALSE;
    if (user)
        *user = found;
    return TRUE;
}

BOOL wapi_user_admin_exists() {
    wapi_init();
    OBJIDX at = NULL_OBJIDX;
    WAPI_USER u{};
    while (object_next2(wapi_user_object_type, &at, &u))
        if (strncasecmp(u.privilege, "Admin", sizeof u.privilege) == 0)
            return TRUE;
    return FALSE;
}

WORD wapi_user_index_retrieve(const char *name) {
    WAPI_USER u{};
    if (wapi_user_find(name, &u))
        return u.index;
    if (debug_flag[89])
        dbg_printf("\nUnknown user ");
    return 0;
}
