// Record permission requests and saves from the pages ("PR"). An administrator reads and sets
// any user's administrator permissions; any other user reads and sets only its own, at the
// user level. What a request asks never raises the requester's rights.
#include "web/api/wapi_pr.h"

#include <cstring>

#include "cfg/cfgfile.h"
#include "cfg/rectype.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/object.h"
#include "port/win32.h"
#include "util/snprintf.h"
#include "web/api/wapi.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_rights.h"
#include "web/api/wapi_rpdb.h"
#include "web/websocket.h"

namespace {

constexpr int DEBUG_WAPI = 0x59;
constexpr WORD FIELD_MAX = 64; // a string field of the request, with its NUL

// One reply, built whole or not at all.
struct Reply {
    BYTE text[WAPI_PR_REPLY_SIZE];
    WORD length = 0;
    bool fits = true;
    void add(const void *bytes, size_t n) {
        if (!fits || length + n > sizeof text) {
            fits = false;
            return;
        }
        memcpy(text + length, bytes, n);
        length = static_cast<WORD>(length + n);
    }
    void add(const char *s) { add(s, strlen(s) + 1); } // with its NUL
    void raw(const char *s) { add(s, strlen(s)); }
};

// The request's part after the header: "PR" requester NUL user NUL record type name NUL
// record code NUL (the fields of a reply).
void reply_fields(Reply &r, const char *requester, const char *user, const char *record_type_name,
                  const char *record_code) {
    r.raw("PR");
    r.add(requester);
    r.add(user);
    r.add(record_type_name);
    r.add(record_code);
}

void send(WORD slot, const Reply &r, BOOL immediate) {
    if (!r.fits) {
        report_error(ERR_WARNING, "Web: PR reply too long, not sent");
        return;
    }
    wapi_send(slot, r.text, r.length, immediate);
}

void empty_reply(WORD slot, const char *requester, const char *user, const char *record_type_name,
                 const char *record_code, BOOL immediate) {
    Reply r;
    r.add("WE", 3);
    r.add("04,0000,0000");
    r.add("00");
    reply_fields(r, requester, user, record_type_name, record_code);
    r.raw("00000");
    static const BYTE tail[] = {0, WAPI_RS, WAPI_ETX};
    r.add(tail, sizeof tail);
    send(slot, r, immediate);
}

// Ends a permission reply and sends it: its kind (01 given, 02 withheld on the administrator
// list; 03 and 04 on the user's), the record's name and the end mark.
void permission_send(WORD slot, Reply &r, bool admin_list, bool permission, const char *name,
                     WORD n, BOOL immediate) {
    char kind[8];
    int code = admin_list ? (permission ? 1 : 2) : (permission ? 3 : 4);
    MySnprintf(kind, sizeof kind, "%02x001", code);
    r.raw(kind);
    r.add(name, n);
    BYTE etx = WAPI_ETX;
    r.add(&etx, 1);
    send(slot, r, immediate);
}

// The length of a record name from the database's scan (its key fields and the separator
// 0x04); 0 when it holds no separator (no such record any more, or cut).
WORD name_length(const char *name, WORD size) {
    const void *rs = memchr(name, WAPI_RS, size);
    return rs ? static_cast<WORD>(static_cast<const char *>(rs) - name + 1) : 0;
}

// A string field at at of the request: copied into field, at moved past its NUL. FALSE when it
// does not end within the request or does not fit.
bool take_field(const BYTE *request, WORD length, WORD *at, char *field) {
    if (*at >= length)
        return false;
    const void *z = memchr(request + *at, 0, length - *at);
    if (!z)
        return false;
    WORD n = static_cast<WORD>(static_cast<const BYTE *>(z) - (request + *at));
    if (n >= FIELD_MAX)
        return false;
    memcpy(field, request + *at, n + 1);
    *at = static_cast<WORD>(*at + n + 1);
    return true;
}

DWORD take_hex(const BYTE *request, WORD length, WORD *at, WORD digits, bool *good) {
    DWORD v = 0;
    WORD i = 0;
    for (; i < digits && *at < length; i++, (*at)++) {
        BYTE c = request[*at];
        if (c >= '0' && c <= '9')
            v = v * 16 + (c - '0');
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            v = v * 16 + ((c | 0x20) - 'a' + 10);
        else
            break;
    }
    *good = i > 0;
    return v;
}

} // namespace

void wapi_record_permission_request(WORD slot, const char *requester, BOOL admin, const char *user,
                                    const char *record_type_name, const char *record_code,
                                    BYTE action, BOOL immediate) {
    (void)action;
    WORD mtype = cfgsave_mtype_get(record_code);
    WORD user_index = wapi_user_index_retrieve(user);
    bool own = strcmp(user, requester) == 0;
    if (!admin && !own)
        report_error(ERR_WARNING, "Web: PR request about another user refused");
    if (!wapi_record_type_name_valid(record_type_name) || mtype >= NUM_MSGTYPE || user_index == 0 ||
        user_index >= WAPI_MAX_USER || (!admin && !own)) {
        empty_reply(slot, requester, user, record_type_name, record_code, immediate);
        return;
    }
    wapi_record_permission_database_load_from_file(user, record_type_name, TRUE);
    wapi_record_permission_database_load_from_file(user, record_type_name, FALSE);
    // An administrator sees the administrator permissions; a user both, administrator first.
    WORD dbs[2] = {
        wapi_record_permission_database_handle(user_index, record_type_name, mtype, TRUE),
        admin ? WAPI_RP_NONE
              : wapi_record_permission_database_handle(user_index, record_type_name, mtype, FALSE),
    };
    char name[CFG_MESSAGE_BUFFER + 2];
    DWORD total = 0;
    for (WORD db : dbs) {
        if (db == WAPI_RP_NONE)
            continue;
        WORD at = WAPI_RP_NONE;
        BYTE permission = 0;
        while (wapi_record_permission_database_scan(db, mtype, &at, name, sizeof name, &permission))
            if (name_length(name, sizeof name))
                total++;
    }
    if (total == 0 || total > 0xFFFF) {
        empty_reply(slot, requester, user, record_type_name, record_code, immediate);
        return;
    }
    DWORD count = 0;
    for (int i = 0; i < 2; i++) {
        if (dbs[i] == WAPI_RP_NONE)
            continue;
        WORD at = WAPI_RP_NONE;
        BYTE permission = 0;
        while (count < total && wapi_record_permission_database_scan(dbs[i], mtype, &at, name,
                                                                     sizeof name, &permission)) {
            WORD n = name_length(name, sizeof name);
            if (!n)
                continue;
            count++;
            Reply r;
            char header[24];
            MySnprintf(header, sizeof header, "04,%04x,%04x", static_cast<unsigned>(count),
                       static_cast<unsigned>(total));
            r.add("WE", 3);
            r.add(header);
            r.add("00");
            reply_fields(r, requester, user, record_type_name, record_code);
            permission_send(slot, r, i == 0, permission != 0, name, n, immediate);
        }
    }
    _WebSocket_Flush(slot, 1000, __LINE__);
}

BOOL wapi_record_permission_save(WORD slot, const char *requester, BOOL admin, const char *user,
                                 const char *record_type_name, const char *record_code,
                                 const char *record_name, WORD record_name_length, BYTE action) {
    if (action < 1 || action > 4)
        return FALSE;
    if (!admin && strcmp(user, requester) != 0) {
        report_error(ERR_WARNING, "Web: PR save for another user refused");
        return FALSE;
    }
    WORD mtype = cfgsave_mtype_get(record_code);
    if (mtype < NUM_MSGTYPE && !wapi_rights_grants(mtype)) {
        char text[96];
        MySnprintf(text, sizeof text,
                   "Web: PR save refused: a permission of %.4s grants a user nothing, from %.23s",
                   record_code, requester);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    BOOL permission = action == 1 || action == 3;
    return wapi_record_permission_save_request(slot, user, record_type_name, record_code,
                                               record_name, record_name_length, admin, permission);
}

void wapi_pr_request(WORD slot, const char *requester, BOOL admin, const BYTE *request,
                     WORD length) {
    char own[FIELD_MAX], user[FIELD_MAX], record_type_name[FIELD_MAX], record_code[FIELD_MAX];
    WORD at = 2;
    bool good_action = false, good_count = false;
    if (length < 2 || !take_field(request, length, &at, own) ||
        !take_field(request, length, &at, user) ||
        !take_field(request, length, &at, record_type_name) ||
        !take_field(request, length, &at, record_code)) {
        report_error(ERR_WARNING, "Permission request parse error");
        return;
    }
    BYTE action = static_cast<BYTE>(take_hex(request, length, &at, 2, &good_action));
    DWORD count = take_hex(request, length, &at, 3, &good_count);
    if (count == 0) {
        wapi_record_permission_request(slot, requester, admin, user, record_type_name, record_code,
                                       action, FALSE);
        return;
    }
    if (!admin && strcmp(user, requester) != 0) {
        report_error(ERR_WARNING, "Web: PR save for another user refused");
        return;
    }
    // Every record is there before any is saved: a request cut short saves nothing.
    WORD end = at;
    for (DWORD i = 0; i < count; i++) {
        const void *rs = end < length ? memchr(request + end, WAPI_RS, length - end) : nullptr;
        if (!rs) {
            report_error(ERR_WARNING, "Permission request parse error");
            return;
        }
        end = static_cast<WORD>(static_cast<const BYTE *>(rs) - request + 1);
    }
    for (DWORD i = 0; i < count; i++) {
        const BYTE *rs = static_cast<const BYTE *>(memchr(request + at, WAPI_RS, length - at));
        WORD n = static_cast<WORD>(rs - (request + at));
        wapi_record_permission_save(slot, requester, admin, user, record_type_name, record_code,
                                    reinterpret_cast<const char *>(request + at), n, action);
        at = static_cast<WORD>(at + n + 1);
    }
    if (debug_flag[DEBUG_WAPI])
        dbg_printf("\nWAPI: PR save of %u records from %s ", static_cast<unsigned>(count),
                   requester);
}

void wapi_record_permission_client_update(WORD slot, WORD user_index, const char *record_type_name,
                                          WORD mtype, WORD record_index, BOOL admin,
                                          BOOL permission, BOOL immediate) {
    const char *code = cfgsave_mtype_name_get(mtype);
    if (!code || user_index >= WAPI_MAX_USER)
        return;
    wapi_init();
    EnterCriticalSection(&cs_user_index);
    OBJIDX object = wapi_user_object_list[user_index];
    LeaveCriticalSection(&cs_user_index);
    char user[WAPI_USERNAME_SIZE + 1] = {};
    if (object == NULL_OBJIDX ||
        object_name_get(wapi_user_object_type, object, user, WAPI_USERNAME_SIZE) == 0)
        return;
    char name[CFG_MESSAGE_BUFFER + 2];
    WORD n = wapi_record_permission_record_name(mtype, record_index, name, sizeof name);
    if (!n)
        return;
    Reply r;
    r.add("WE", 3);
    r.add("00");
    reply_fields(r, user, user, record_type_name, code);
    permission_send(slot, r, admin, permission, name, n, immediate);
}
