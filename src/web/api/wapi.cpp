// The web API's user table: created once, read by name or index, indexes handed out under
// cs_user_index. The definitions of users arrive through their own records (wapi_user.cpp) and
// fill this table; until then only the built-in administrator stands.
#include "web/api/wapi.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "core/settings.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "web/api/wapi_private.h"
#include "web/api/wapi_tx.h"

OBTHDL wapi_user_object_type = NULL_OBTHDL;
BYTE wapi_user_index_bitmap;
OBJIDX wapi_user_object_list[WAPI_MAX_USER];
CRITICAL_SECTION cs_user_index;

namespace {

std::once_flag wapi_made;
constexpr int DEBUG_WAPI = 0x59;

bool admin_privilege(const char *privilege) {
    return strncasecmp(privilege, "Admin", WAPI_PRIVILEGE_SIZE) == 0;
}

struct user_index_hold {
    user_index_hold() { EnterCriticalSection(&cs_user_index); }
    ~user_index_hold() { LeaveCriticalSection(&cs_user_index); }
    user_index_hold(const user_index_hold &) = delete;
    user_index_hold &operator=(const user_index_hold &) = delete;
};

} // namespace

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
        wapi_private_init();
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
        if (admin_privilege(u.privilege))
            return TRUE;
    return FALSE;
}

WORD wapi_user_index_retrieve(const char *name) {
    WAPI_USER u{};
    if (wapi_user_find(name, &u))
        return u.index;
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nUnknown user ");
    return 0;
}

OBJIDX wapi_user_object_index(const char *name) {
    wapi_init();
    if (!name || !*name || strlen(name) >= WAPI_USERNAME_SIZE)
        return NULL_OBJIDX;
    OBJIDX at = object_find(wapi_user_object_type, name);
    if (at != NULL_OBJIDX)
        return at;
    return wapi_builtin_admin(name) ? WAPI_BUILTIN_ADMIN_OBJECT : NULL_OBJIDX;
}

WORD wapi_user_index_available() {
    wapi_init();
    user_index_hold hold;
    WORD index = 0;
    while (index < WAPI_MAX_USER && (wapi_user_index_bitmap >> index) & 1)
        index++;
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nUserIdxAsn: %d,%d,%d ", index, wapi_user_index_bitmap, WAPI_MAX_USER);
    return index;
}

BOOL wapi_user_index_add(WORD index) {
    wapi_init();
    if (index == 0)
        return report_error(ERR_WARNING, "Null user index");
    if (index >= WAPI_MAX_USER)
        return report_error(ERR_WARNING, "User index out of range");
    user_index_hold hold;
    if ((wapi_user_index_bitmap >> index) & 1)
        return report_error(ERR_WARNING, "user index in use");
    wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | (1u << index));
    return TRUE;
}

void wapi_user_index_delete(WORD index) {
    wapi_init();
    if (index == 0) {
        report_error(ERR_WARNING, "Null user index");
        return;
    }
    if (index >= WAPI_MAX_USER || index == 1)
        return;
    user_index_hold hold;
    wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap & ~(1u << index));
    wapi_user_object_list[index] = NULL_OBJIDX;
}

BOOL wapi_user_index_create(const char *name, const char *privilege, OBJIDX *object, WORD *index) {
    wapi_init();
    if (!name || !*name || strlen(name) >= WAPI_USERNAME_SIZE || !privilege ||
        strlen(privilege) >= WAPI_PRIVILEGE_SIZE)
        return FALSE;
    user_index_hold hold;
    WORD isnew = 0;
    OBJIDX at = object_create_ext(wapi_user_object_type, name, &isnew);
    if (object)
        *object = at;
    if (at == NULL_OBJIDX || !isnew) {
        if (index && at != NULL_OBJIDX) {
            WAPI_USER u{};
            object_get_by_index(wapi_user_object_type, at, &u);
            *index = u.index;
        }
        return FALSE;
    }
    WORD free_index = wapi_user_index_available();
    WAPI_USER u{};
    u.index = free_index;
    memcpy(u.privilege, privilege, strlen(privilege));
    if (free_index < WAPI_MAX_USER) {
        wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | (1u << free_index));
        wapi_user_object_list[free_index] = at;
    }
    object_write(wapi_user_object_type, at, &u, sizeof u, FALSE);
    if (index)
        *index = free_index;
    report_error(ERR_WARNING, "new user created");
    return TRUE;
}

void wapi_user_index_remove(OBJIDX object) {
    wapi_init();
    user_index_hold hold;
    if (!object_valid(wapi_user_object_type, object))
        return;
    WAPI_USER u{};
    object_get_by_index(wapi_user_object_type, object, &u);
    object_delete_by_index(wapi_user_object_type, object);
    if (u.index > 1 && u.index < WAPI_MAX_USER && wapi_user_object_list[u.index] == object) {
        wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap & ~(1u << u.index));
        wapi_user_object_list[u.index] = NULL_OBJIDX;
    }
}

WORD wapi_user_name_retrieve(WORD index, char *buffer, WORD size) {
    wapi_init();
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (index >= WAPI_MAX_USER)
        return 0;
    user_index_hold hold;
    OBJIDX at = wapi_user_object_list[index];
    if (at == NULL_OBJIDX || !object_valid(wapi_user_object_type, at))
        return 0;
    char name[WAPI_USERNAME_SIZE] = {};
    object_name_get(wapi_user_object_type, at, name, sizeof name);
    size_t n = strnlen(name, sizeof name);
    if (n >= size)
        return 0;
    memcpy(buffer, name, n + 1);
    return static_cast<WORD>(n);
}

BOOL wapi_user_validate(const char *name, BOOL admin) {
    WAPI_USER u{};
    if (wapi_user_find(name, &u))
        return !admin || admin_privilege(u.privilege);
    return wapi_builtin_admin(name);
}

BOOL wapi_user_privilege(const char *name) {
    return wapi_user_validate(name, TRUE);
}

BOOL wapi_user_privilege2(WORD user_object_index) {
    wapi_init();
    if (user_object_index == WAPI_BUILTIN_ADMIN_OBJECT)
        return !wapi_user_admin_exists();
    if (!object_valid(wapi_user_object_type, user_object_index))
        return FALSE;
    WAPI_USER u{};
    object_get_by_index(wapi_user_object_type, user_object_index, &u);
    return admin_privilege(u.privilege);
}

void wapi_user_default_setup() {
    wapi_init();
    dbg_printf("\n%s ", "wapi_user_default_setup");
    if (!wapi_user_admin_exists())
        dbg_printf("\n%s default admin created ", w_default_admin_user);
}

BOOL wapi_builtin_admin(const char *name) {
    return name && *name && strcasecmp(name, w_default_admin_user) == 0 &&
           !wapi_user_find(name, nullptr) && !wapi_user_admin_exists();
}
