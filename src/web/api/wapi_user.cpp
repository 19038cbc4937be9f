// User definitions: the user table is changed under cs_user_index; the password is hashed and
// every record is stored after the lock is released (hashing is slow, and the store takes its
// own locks). A clear password lives only in this file's local buffers, which are wiped.
#include "web/api/wapi_user.h"

#include <strings.h>

#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "cfg/rectype.h"
#include "comm/commvar.h"
#include "core/settings.h"
#include "exec/report.h"
#include "hashtbl/hashtbl.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "util/snprintf.h"
#include "web/api/wapi.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_private.h"
#include "web/api/wapi_rpdb.h"
#include "web/wcredential.h"
#include "web/wsession.h"

namespace {

constexpr int DEBUG_WAPI = 0x59;
constexpr char DEVICE_TYPE[] = "~WEBCONSOLE";
constexpr char DEVICE_NAME[] = "~UDef";

// One definition as read from a record.
struct definition {
    char name[WAPI_USERNAME_SIZE] = {};
    WORD index = 0;
    char password[WAPI_PASSWORD_MAX + 1] = {};
    char privilege[WAPI_PRIVILEGE_SIZE] = {};
    ~definition() { explicit_bzero(password, sizeof password); }
};

// What a definition left in the table.
struct outcome {
    OBJIDX object = NULL_OBJIDX;
    WORD index = 0;
    char privilege[WAPI_PRIVILEGE_SIZE] = {};
    bool admin_before = false; // some user held "Admin" before
};

bool name_sound(const char *name) {
    size_t n = strnlen(name, WAPI_USERNAME_SIZE);
    if (n == 0 || n >= WAPI_USERNAME_SIZE)
        return false;
    for (size_t i = 0; i < n; i++)
        if (static_cast<unsigned char>(name[i]) < 0x20)
            return false;
    return true;
}

// A name a page may give a user: letters, digits, "_" and "-". The name travels in the
// websocket's sub-protocol ("user.session") and names files, so nothing else is taken.
bool name_plain(const char *name) {
    size_t n = strnlen(name, WAPI_USERNAME_SIZE);
    if (n == 0 || n >= WAPI_USERNAME_SIZE)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    }
    return true;
}

bool hex4(const char *p, WORD *value) {
    WORD v = 0;
    for (int i = 0; i < 4; i++) {
        char c = p[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0)
            return false;
        v = static_cast<WORD>(v * 16 + d);
    }
    *value = v;
    return true;
}

// A text field at p within n bytes into out (size bytes with its NUL): the bytes it took with
// its NUL, 0 when it does not end within n or does not fit out.
size_t text_field(const char *p, size_t n, char *out, size_t size) {
    const void *z = memchr(p, 0, n);
    if (!z)
        return 0;
    size_t len = static_cast<size_t>(static_cast<const char *>(z) - p);
    if (len >= size)
        return 0;
    memcpy(out, p, len + 1);
    return len + 1;
}

// The info part of a definition: index (4 hex digits) directly followed by the password, NUL,
// the privilege, NUL. The bytes it took, 0 when malformed (warned, the password never shown).
size_t info_read(const char *info, size_t n, definition *d) {
    if (n < 4 || !hex4(info, &d->index))
        return report_error(ERR_WARNING, "Web: user definition without a user index"), 0;
    size_t at = 4;
    const void *z = memchr(info + at, 0, n - at);
    if (!z)
        return report_error(ERR_WARNING, "Web: user definition malformed"), 0;
    size_t password_length = static_cast<size_t>(static_cast<const char *>(z) - (info + at));
    if (password_length > WAPI_PASSWORD_MAX)
        return report_error(ERR_WARNING, "Web: user definition refused: password too long"), 0;
    memcpy(d->password, info + at, password_length);
    at += password_length + 1;
    size_t p = text_field(info + at, n - at, d->privilege, sizeof d->privilege);
    if (!p)
        return report_error(ERR_WARNING, "Web: user definition refused: privilege malformed"), 0;
    return at + p;
}

bool admin_privilege(const char *privilege) {
    return strncasecmp(privilege, "Admin", WAPI_PRIVILEGE_SIZE) == 0;
}

// Under cs_user_index: takes the lowest free index for object (8 when none).
WORD claim_next(OBJIDX object) {
    WORD index = wapi_user_index_available();
    if (index < WAPI_MAX_USER) {
        wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | (1u << index));
        wapi_user_object_list[index] = object;
    }
    return index;
}

// Under cs_user_index: takes a given index for object when it is free.
bool claim(WORD index, OBJIDX object) {
    if (index < 2 || index >= WAPI_MAX_USER || (wapi_user_index_bitmap >> index) & 1)
        return false;
    wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap | (1u << index));
    wapi_user_object_list[index] = object;
    return true;
}

void release(WORD index, OBJIDX object) {
    if (index > 1 && index < WAPI_MAX_USER && wapi_user_object_list[index] == object) {
        wapi_user_index_bitmap = static_cast<BYTE>(wapi_user_index_bitmap & ~(1u << index));
        wapi_user_object_list[index] = NULL_OBJIDX;
    }
}

void conflict(const char *name, WORD given, WORD stored) {
    report_error(ERR_WARNING, "User Index Confict!");
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("user=%s recd idx=%d stored idx=%d ", name, given, stored);
}

// Takes cs_user_index and the user of d.name, made when new (*isnew), into *u; notes in out
// whether an administrator stood before. NULL_OBJIDX, warned and the lock released, when the
// table has no room.
OBJIDX user_open(const definition &d, outcome *out, WAPI_USER *u, WORD *isnew) {
    EnterCriticalSection(&cs_user_index);
    out->admin_before = wapi_user_admin_exists();
    OBJIDX at = object_create_ext(wapi_user_object_type, d.name, isnew);
    if (at == NULL_OBJIDX) {
        LeaveCriticalSection(&cs_user_index);
        report_error(ERR_WARNING, "Web: user definition refused: no room for the user");
        return NULL_OBJIDX;
    }
    object_get_by_index(wapi_user_object_type, at, u);
    return at;
}

void set_privilege(WAPI_USER *u, const char *privilege) {
    memset(u->privilege, 0, sizeof u->privilege);
    memcpy(u->privilege, privilege, strnlen(privilege, sizeof u->privilege - 1));
}

// Writes the user back, releases cs_user_index (taken by user_open) and tells out what stands.
void user_close(OBJIDX at, const WAPI_USER &u, outcome *out) {
    object_write(wapi_user_object_type, at, &u, sizeof u, FALSE);
    LeaveCriticalSection(&cs_user_index);
    out->object = at;
    out->index = u.index;
    memcpy(out->privilege, u.privilege, sizeof u.privilege);
}

// A "UD" definition from a page. FALSE when nothing more is to be done (refused, or a new user
// left empty by a conflict).
bool request_update(const definition &d, outcome *out) {
    WORD isnew = 0;
    WAPI_USER u{};
    OBJIDX at = user_open(d, out, &u, &isnew);
    if (at == NULL_OBJIDX)
        return false;
    bool replace = true;
    if (isnew) {
        if (d.index != 0 && !claim(d.index, at)) {
            // The new user stays empty: no index, no privilege, no password.
            LeaveCriticalSection(&cs_user_index);
            conflict(d.name, d.index, 0);
            return false;
        }
        u.index = d.index != 0 ? d.index : claim_next(at);
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nUser index %d assigned (%d) ", u.index, d.index != 0 ? 2 : 1);
    } else if (d.index != 0) {
        if (u.index == 0 || u.index >= WAPI_MAX_USER) {
            if (claim(d.index, at)) {
                u.index = d.index;
                if (debug_flag[DEBUG_WAPI])
                    dbg_printf("\nuser %s: existing user updated with user index %d from client ",
                               d.name, d.index);
            } else {
                conflict(d.name, d.index, u.index);
                replace = false;
            }
        } else if (u.index != d.index) {
            conflict(d.name, d.index, u.index);
            replace = false;
        } else {
            bool was_clear = !((wapi_user_index_bitmap >> u.index) & 1);
            if (was_clear)
                claim(u.index, at);
            if (debug_flag[DEBUG_WAPI]) {
                if (was_clear)
                    dbg_printf("\nUser index %d assigned (3) ", u.index);
                else
                    dbg_printf("\nuser %s: existing user properties refreshed ", d.name);
            }
        }
    } else {
        if (u.index == 0 || u.index >= WAPI_MAX_USER)
            u.index = claim_next(at);
        if (debug_flag[DEBUG_WAPI])
            dbg_printf("\nuser %s: null user index: properties updated ", d.name);
    }
    if (replace)
        set_privilege(&u, d.privilege);
    user_close(at, u, out);
    return replace;
}

// A "~UDef" record: the user always takes the record's privilege; the index moves to the
// given one when it can be claimed.
void record_update(const definition &d, outcome *out) {
    WORD isnew = 0;
    WAPI_USER u{};
    OBJIDX at = user_open(d, out, &u, &isnew);
    if (at == NULL_OBJIDX)
        return;
    if (isnew) {
        u.index = claim(d.index, at) ? d.index : claim_next(at);
    } else if (u.index != d.index && claim(d.index, at)) {
        release(u.index, at);
        u.index = d.index;
    } else if ((u.index == 0 || u.index >= WAPI_MAX_USER)) {
        u.index = claim_next(at);
    }
    set_privilege(&u, d.privilege);
    user_close(at, u, out);
}

// The "~UDef" record body (empty password) into text (WAPI_PI_TEXT_SIZE bytes): its length with
// the whole info block; through the privilege's NUL into *short_length when given.
size_t udef_text(char *text, const char *name, WORD index, const char *privilege,
                 size_t *short_length = nullptr) {
    size_t at = wapi_private_names_put(text, WAPI_PI_TEXT_SIZE, DEVICE_TYPE, DEVICE_NAME, name);
    size_t info = at;
    MySnprintf(text + at, 5, "%04x", index);
    at += 4;
    text[at++] = 0; // the password field, always empty
    size_t p = strnlen(privilege, WAPI_PRIVILEGE_SIZE - 1);
    memcpy(text + at, privilege, p);
    at += p + 1;
    if (short_length)
        *short_length = at;
    return info + WAPI_PI_INFO_SIZE;
}

// The common end of a definition: the credential, the private record copy and the store.
void finish(const definition &d, const outcome &o, bool set_password, WORD store_source,
            bool store) {
    if (set_password && d.password[0])
        wcredential_password_set(d.name, d.password);
    if (!o.admin_before && admin_privilege(o.privilege))
        dbg_printf("\n%s default admin removed ", w_default_admin_user);
    char text[WAPI_PI_TEXT_SIZE];
    size_t length = udef_text(text, d.name, o.index, o.privilege);
    size_t names = strlen(DEVICE_TYPE) + 1 + strlen(DEVICE_NAME) + 1 + strlen(d.name) + 1;
    wapi_private_info_retrieve(DEVICE_TYPE, DEVICE_NAME, d.name, text + names);
    if (store && !cfg_store(MSGTYPE_PI, text, static_cast<WORD>(length), store_source))
        report_error(ERR_WARNING, "Web: user definition not stored");
}

// Removes the user of that name: its index, credential, sessions and permissions, the kept
// copy of its definition and its stored definition. FALSE (warned) when there is no such user.
bool user_remove(const char *name) {
    WAPI_USER u{};
    OBJIDX at;
    {
        EnterCriticalSection(&cs_user_index);
        at = _object_find2(wapi_user_object_type, name, &u, __FILE__, __LINE__);
        LeaveCriticalSection(&cs_user_index);
    }
    if (at == NULL_OBJIDX) {
        report_error(ERR_WARNING, "Web: user to remove not found");
        return false;
    }
    wapi_user_index_remove(at);
    wcredential_remove(name);
    web_session_end_name(name); // also when it held no credential
    if (u.index > 1 && u.index < WAPI_MAX_USER)
        wapi_record_permission_user_remove(u.index);
    char copy[12 + 12 + WAPI_USERNAME_SIZE] = {};
    MySnprintf(copy, sizeof copy, "%s%s%s", DEVICE_TYPE, DEVICE_NAME, name);
    OBJIDX kept = object_find(wapi_private_info_object_type, copy);
    if (kept != NULL_OBJIDX)
        object_delete_by_index(wapi_private_info_object_type, kept);
    char text[WAPI_PI_TEXT_SIZE];
    size_t length = udef_text(text, name, u.index, u.privilege);
    cfg_delete(MSGTYPE_PI, text, static_cast<WORD>(length));
    std_printf("\nWeb: user %s removed (user index %d)", name, u.index);
    return true;
}

// The "UD" reply to this connection and the "PI" record offered to the peers, both of the
// user's definition without its password; record_out (2 + WAPI_PI_TEXT_SIZE bytes) keeps the
// record for the caller.
void ud_answer(WORD slot, BOOL immediate, const char *name, WORD index, const char *privilege,
               char *record_out) {
    char text[WAPI_PI_TEXT_SIZE];
    size_t short_length = 0;
    size_t whole = udef_text(text, name, index, privilege, &short_length);
    BYTE reply[16 + WAPI_USERNAME_SIZE + WAPI_PI_TEXT_SIZE] = {};
    memcpy(reply,
           "WE\0"
           "00\0"
           "UD",
           8);
    size_t r = 8;
    size_t n = strlen(name) + 1;
    memcpy(reply + r, name, n);
    r += n;
    memcpy(reply + r, "PI", 2);
    r += 2;
    memcpy(reply + r, text, short_length);
    r += short_length;
    reply[r++] = WAPI_ETX;
    wapi_send(slot, reply, static_cast<WORD>(r), immediate);
    memcpy(record_out, "PI", 2);
    memcpy(record_out + 2, text, whole);
    zebnet_cfg_update_request(record_out, static_cast<WORD>(2 + whole), MSRC_WEBSOCK,
                              webconsole_info_store);
}

} // namespace

WORD wapi_user_definition(WORD slot, const char *requester, const BYTE *record, WORD length,
                          BOOL immediate) {
    wapi_init();
    const char *p = reinterpret_cast<const char *>(record);
    char device_type[12] = {}, device_name[12] = {};
    definition d;
    size_t at = text_field(p, length, device_type, sizeof device_type);
    size_t f = at ? text_field(p + at, length - at, device_name, sizeof device_name) : 0;
    at += f;
    size_t g = f ? text_field(p + at, length - at, d.name, sizeof d.name) : 0;
    at += g;
    if (!g || strcmp(device_type, DEVICE_TYPE) != 0 || strcmp(device_name, DEVICE_NAME) != 0 ||
        !name_sound(d.name)) {
        report_error(ERR_WARNING, "Web: user definition malformed");
        return 0;
    }
    size_t info = info_read(p + at, length - at, &d);
    if (!info)
        return 0;
    at += info;
    if (!name_plain(d.name)) {
        report_error(ERR_WARNING,
                     "Web: user definition refused: a name of letters, digits, \"_\" or \"-\"");
        return static_cast<WORD>(at);
    }
    if (!d.privilege[0]) {
        // An empty privilege removes the user; the peers get the same record and do the same.
        if (user_remove(d.name)) {
            char record_out[2 + WAPI_PI_TEXT_SIZE];
            ud_answer(slot, immediate, d.name, 0, "", record_out);
        }
        return static_cast<WORD>(at);
    }
    if (!admin_privilege(d.privilege) && strcasecmp(d.privilege, "User") != 0) {
        report_error(ERR_WARNING, "Web: user definition refused: privilege not Admin or User");
        return static_cast<WORD>(at);
    }
    outcome o;
    bool defined = request_update(d, &o);
    if (!defined && o.object == NULL_OBJIDX)
        return static_cast<WORD>(at);
    finish(d, o, defined, MSRC_CONSOLE, true);

    char record_out[2 + WAPI_PI_TEXT_SIZE];
    ud_answer(slot, immediate, d.name, o.index, o.privilege, record_out);
    if (defined && d.password[0]) {
        WORD k = wcredential_record_write(d.name, record_out + 2, sizeof record_out - 2);
        if (k)
            zebnet_cfg_update_request(record_out, static_cast<WORD>(2 + k), MSRC_WEBSOCK,
                                      webconsole_info_store);
    }
    if (xover_local_active(56))
        zebnet_wapi_user_refresh_request();
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nWEB UD from %s: %s index %d ", requester, d.name, o.index);
    return static_cast<WORD>(at);
}

int wapi_user_definition_retrieve(const char *device_name, const char *record_name, char *info,
                                  WORD message_source) {
    wapi_init();
    if (!device_name || strcmp(device_name, DEVICE_NAME) != 0 || !record_name || !info)
        return -1;
    definition d;
    if (!name_sound(record_name)) {
        report_error(ERR_WARNING, "Web: user definition malformed");
        return -1;
    }
    memcpy(d.name, record_name, strlen(record_name) + 1);
    size_t used = info_read(info, WAPI_PI_INFO_SIZE, &d);
    if (used && !d.privilege[0]) {
        // The record that removes a user (from a console or a peer).
        user_remove(d.name);
        return -1;
    }
    // The password leaves the record before anything else can see it.
    if (memchr(info + 4, 0, WAPI_PI_INFO_SIZE - 4)) {
        size_t at = 4;
        size_t password_length = strnlen(info + at, WAPI_PI_INFO_SIZE - at);
        memmove(info + at, info + at + password_length, WAPI_PI_INFO_SIZE - at - password_length);
        memset(info + WAPI_PI_INFO_SIZE - password_length, 0, password_length);
    } else {
        explicit_bzero(info, WAPI_PI_INFO_SIZE);
    }
    if (!used)
        return -1;
    outcome o;
    record_update(d, &o);
    if (o.object == NULL_OBJIDX)
        return -1;
    // Stored again from the user (a record read from a file only when it held a password,
    // which leaves the file that way).
    bool store = message_source != MSRC_FILE || d.password[0];
    finish(d, o, true, MSRC_CONSOLE, store);
    return o.object;
}

WORD wapi_user_console_message_write(char *buffer, WORD size, OBJIDX user_object_index) {
    wapi_init();
    if (!buffer || size < WAPI_PI_TEXT_SIZE ||
        !object_valid(wapi_user_object_type, user_object_index))
        return 0;
    char name[WAPI_USERNAME_SIZE] = {};
    if (!object_name_get(wapi_user_object_type, user_object_index, name, sizeof name)) {
        report_error(ERR_SOFTWARE, "user name not found");
        return 0;
    }
    WAPI_USER u{};
    object_get_by_index(wapi_user_object_type, user_object_index, &u);
    return static_cast<WORD>(udef_text(buffer, name, u.index, u.privilege));
}

BOOL wapi_zebnet_user_update2(WORD node) {
    wapi_init();
    if (cfg_file_startup)
        return FALSE;
    HASHSCAN_WKSPC wkspc{};
    MEMIDX record_no = 0;
    char record[CFG_MESSAGE_BUFFER + 1];
    WORD length = 0;
    BOOL any = FALSE;
    for (BOOL first = TRUE;
         cfgsave_scan(MSGTYPE_PI, first, &wkspc, &record_no, record, sizeof record - 1, &length);
         first = FALSE) {
        any = TRUE;
        // "PI", device type, device name, user name and the info block.
        const char *body = record + 2;
        size_t n = length > 2 ? length - 2u : 0;
        size_t a = strnlen(body, n);
        if (a + 1 >= n || strcmp(body, DEVICE_TYPE) != 0)
            continue;
        const char *kind = body + a + 1;
        size_t b = strnlen(kind, n - a - 1);
        if (a + 1 + b + 1 >= n || strcmp(kind, DEVICE_NAME) != 0)
            continue;
        const char *name = kind + b + 1;
        size_t c = strnlen(name, n - a - b - 2);
        if (a + b + c + 3 + 4 >= n || !name_sound(name))
            continue;
        WAPI_USER u{};
        if (!wapi_user_find(name, &u))
            continue;
        // Sent as the user stands, with an empty password field.
        char text[WAPI_PI_TEXT_SIZE];
        size_t short_length = 0;
        udef_text(text, name, u.index, u.privilege, &short_length);
        char message[200];
        memcpy(message, "PI", 2);
        memcpy(message + 2, text, short_length);
        message[2 + short_length] = WAPI_ETX;
        zebnet_dimsg_update_queue(node, message, static_cast<WORD>(3 + short_length));
        WORD k = wcredential_record_write(name, message + 2, sizeof message - 3);
        if (k) {
            message[2 + k] = WAPI_ETX;
            zebnet_dimsg_update_queue(node, message, static_cast<WORD>(3 + k));
        }
    }
    return any;
}
