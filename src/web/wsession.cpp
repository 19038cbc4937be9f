// Web sessions in a named-object store under "webspool" (0x7E), taken after the account lock
// when both are needed. A session remembers its last use; one idle longer than its time-out
// is refused and deleted when met, and logins sweep them all. Session ids are never logged.
#include "web/wsession.h"

#include <sys/random.h>

#include <array>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "port/locklevel.h"
#include "util/snprintf.h"
#include "web/waccount.h"
#include "web/wcredential.h"

OBTHDL web_session_object_type = NULL_OBTHDL;
RW_SEMAPHORE rws_session_pool;
OBTHDL web_config_item_object_type[WEB_MAX_PAGE_TYPE];

namespace {

void no_close(const char *) {}
void no_param(const void *, const char *, char *value, WORD size) {
    if (value && size > 0)
        value[0] = 0;
}

std::once_flag session_made;

struct pool_hold {
    pool_hold() { rws_lockw(&rws_session_pool); }
    ~pool_hold() { rws_unlockw(&rws_session_pool); }
    pool_hold(const pool_hold &) = delete;
    pool_hold &operator=(const pool_hold &) = delete;
};
struct account_hold {
    account_hold() { rws_lockw(&rws_user_account); }
    ~account_hold() { rws_unlockw(&rws_user_account); }
    account_hold(const account_hold &) = delete;
    account_hold &operator=(const account_hold &) = delete;
};

using closed_list = std::vector<std::array<char, WEB_SESSION_ID_SIZE>>;

void tell_closed(const closed_list &ids) {
    for (const auto &id : ids)
        web_session_hooks.closed(id.data());
}

// The latest sessions that ended and why, so that a page whose session is gone can say why
// (under the pool lock).
struct ended_session {
    char id[WEB_SESSION_ID_SIZE];
    const char *reason;
};
ended_session ended[32];
size_t ended_next = 0;

void note_closed(closed_list *ids, const WEB_SESSION_OBJECT_TAG &s, const char *reason) {
    std::array<char, WEB_SESSION_ID_SIZE> id{};
    memcpy(id.data(), s.session_id, WEB_SESSION_ID_SIZE - 1);
    ids->push_back(id);
    ended_session &e = ended[ended_next++ % std::size(ended)];
    memcpy(e.id, id.data(), sizeof e.id);
    e.reason = reason;
}

const char *const ENDED_TIMED_OUT = "it was not used for longer than its time-out";
const char *const ENDED_NAME = "its user was given a new password or was removed";
const char *const ENDED_LOGIN = "a further login of its name took its place";
const char *const ENDED_LOGOUT = "it was logged out";
const char *const ENDED_ACCOUNT = "its account was removed";

bool expired(const WEB_SESSION_OBJECT_TAG &s, DWORD now) {
    return s.session_timeout > 0 &&
           static_cast<int64_t>(static_cast<DWORD>(now - s.last_use)) > s.session_timeout;
}

// Under the pool lock: deletes every expired session, noting each.
WORD sweep_locked(closed_list *ids) {
    DWORD now = read_timer_tick();
    std::vector<OBJIDX> gone;
    OBJIDX at = NULL_OBJIDX;
    WEB_SESSION_OBJECT_TAG s{};
    while (object_next2(web_session_object_type, &at, &s))
        if (expired(s, now)) {
            gone.push_back(at);
            note_closed(ids, s, ENDED_TIMED_OUT);
        }
    for (OBJIDX i : gone)
        object_delete_by_index(web_session_object_type, i);
    return static_cast<WORD>(gone.size());
}

// Under the pool lock: deletes the sessions of the name (all of them, or with keep the oldest
// ones beyond keep - 1, so that one more fits), noting each. Sessions are walked in creation
// order, so the first met are the oldest.
WORD end_name_locked(const char *name, closed_list *ids, WORD keep = 0) {
    std::vector<OBJIDX> held;
    OBJIDX at = NULL_OBJIDX;
    WEB_SESSION_OBJECT_TAG s{};
    std::vector<WEB_SESSION_OBJECT_TAG> copies;
    while (object_next2(web_session_object_type, &at, &s))
        if (strncmp(s.name, name, sizeof s.name) == 0) {
            held.push_back(at);
            copies.push_back(s);
        }
    size_t drop = keep == 0 ? held.size() : (held.size() + 1 > keep ? held.size() + 1 - keep : 0);
    for (size_t i = 0; i < drop; i++) {
        note_closed(ids, copies[i], ENDED_NAME);
        object_delete_by_index(web_session_object_type, held[i]);
    }
    return static_cast<WORD>(drop);
}

// The ids of the name's sessions, oldest first (the pool keeps creation order).
std::vector<std::array<char, WEB_SESSION_ID_SIZE>> name_sessions_locked(const char *name) {
    std::vector<std::array<char, WEB_SESSION_ID_SIZE>> found;
    OBJIDX at = NULL_OBJIDX;
    WEB_SESSION_OBJECT_TAG s{};
    while (object_next2(web_session_object_type, &at, &s))
        if (strncmp(s.name, name, sizeof s.name) == 0) {
            std::array<char, WEB_SESSION_ID_SIZE> id{};
            memcpy(id.data(), s.session_id, WEB_SESSION_ID_SIZE - 1);
            found.push_back(id);
        }
    return found;
}

// Under the pool lock: the live session of a whole id into *s (its index), or NULL_OBJIDX;
// an expired one is deleted and noted.
OBJIDX find_locked(const char *id, WEB_SESSION_OBJECT_TAG *s, closed_list *ids) {
    if (!id || strnlen(id, WEB_SESSION_ID_SIZE) >= WEB_SESSION_ID_SIZE)
        return NULL_OBJIDX;
    OBJIDX at = _object_find2(web_session_object_type, id, s, __FILE__, __LINE__);
    if (at != NULL_OBJIDX && expired(*s, read_timer_tick())) {
        note_closed(ids, *s, ENDED_TIMED_OUT);
        object_delete_by_index(web_session_object_type, at);
        return NULL_OBJIDX;
    }
    return at;
}

bool hex_id(const char *id) {
    size_t n = strnlen(id, WEB_SESSION_ID_SIZE);
    if (n != WEB_SESSION_ID_SIZE - 1)
        return false;
    for (size_t i = 0; i < n; i++) {
        char c = id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Whether an account of that level may use the table type.
bool level_admits(char level, WORD table_type) {
    if (level != '0' && level != '1' && level != '2')
        return false; // a free slot, or no level
    if (table_type == 1)
        return level == '0';
    if (table_type >= 4 && table_type <= 8)
        return level == '0' || level == '1';
    return true;
}

} // namespace

const char WEB_LOGIN_PAGES_OPEN[] = "Web login refused: every session of the name has a page open";

web_session_hook_table web_session_hooks = {.closed = no_close,
                                            .request_param_one = no_param,
                                            .page_open = [](const char *) { return FALSE; }};

void web_session_init() {
    std::call_once(session_made, [] {
        rws_init(&rws_session_pool, "webspool", RLL_WEB_SPOOL);
        web_session_object_type =
            object_type_create(4, sizeof(WEB_SESSION_OBJECT_TAG), WEB_SESSION_ID_SIZE, TRUE);
        for (OBTHDL &t : web_config_item_object_type)
            t = object_type_create(16, 1, 109, TRUE);
    });
}

void web_create_session_id(char *buffer, WORD buffer_length) {
    web_core_init();
    for (;;) {
        uint16_t r[4];
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
            report_error(ERR_SYSTEM, "Web: no random source for session ids");
            if (buffer && buffer_length > 0)
                buffer[0] = 0;
            return;
        }
        char id[WEB_SESSION_ID_SIZE];
        MySnprintf(id, sizeof id, "%04x%04x%04x%04x", r[0], r[1], r[2], r[3]);
        if (_object_find(web_session_object_type, id, __FILE__, __LINE__) != NULL_OBJIDX)
            continue;
        if (buffer && buffer_length > 0)
            MySnprintf(buffer, buffer_length, "%s", id);
        return;
    }
}

BOOL web_session_create(WORD account_index, WORD user_index, char *id, WORD id_size,
                        const char *name, const char **refusal) {
    web_core_init();
    if (!id || id_size < WEB_SESSION_ID_SIZE)
        return report_error(ERR_SOFTWARE, "Web: session id buffer too short");
    if (!name)
        name = "";
    // Which of the name's sessions have a page open, asked with no session lock held: the
    // websocket server takes its own locks and then the session store's.
    std::vector<std::array<char, WEB_SESSION_ID_SIZE>> held;
    if (name[0]) {
        pool_hold hold;
        held = name_sessions_locked(name);
    }
    std::vector<bool> open(held.size(), false);
    for (size_t i = 0; i < held.size(); i++)
        open[i] = web_session_hooks.page_open(held[i].data());
    closed_list ids;
    BOOL made = FALSE;
    bool refused = false;
    {
        pool_hold hold;
        sweep_locked(&ids);
        if (name[0]) {
            std::vector<std::array<char, WEB_SESSION_ID_SIZE>> now = name_sessions_locked(name);
            // Past the share: the oldest sessions no page holds give way, oldest first.
            size_t over =
                now.size() + 1 > WEB_SESSIONS_PER_NAME ? now.size() + 1 - WEB_SESSIONS_PER_NAME : 0;
            for (const auto &sid : now) {
                if (over == 0)
                    break;
                size_t k = 0;
                while (k < held.size() && held[k] != sid)
                    k++;
                if (k < held.size() && open[k])
                    continue;
                WEB_SESSION_OBJECT_TAG gone{};
                OBJIDX at =
                    _object_find2(web_session_object_type, sid.data(), &gone, __FILE__, __LINE__);
                if (at == NULL_OBJIDX)
                    continue;
                note_closed(&ids, gone, ENDED_LOGIN);
                object_delete_by_index(web_session_object_type, at);
                over--;
            }
            refused = over > 0;
        }
        WEB_SESSION_OBJECT_TAG s{};
        if (!refused)
            web_create_session_id(s.session_id, sizeof s.session_id);
        if (s.session_id[0]) {
            s.account_index = account_index;
            s.user_index = user_index;
            MySnprintf(s.name, sizeof s.name, "%s", name);
            s.session_timeout = web_session_timeout;
            s.last_use = read_timer_tick();
            made = object_create2(web_session_object_type, s.session_id, &s) != NULL_OBJIDX;
            if (made)
                memcpy(id, s.session_id, WEB_SESSION_ID_SIZE);
        }
    }
    tell_closed(ids);
    if (refused) {
        if (refusal)
            *refusal = WEB_LOGIN_PAGES_OPEN;
        report_error(ERR_WARNING, WEB_LOGIN_PAGES_OPEN);
    }
    if (!made)
        id[0] = 0;
    return made;
}

BOOL web_login_session_create(const char *name, const char *password, char *id, WORD id_size,
                              const char **refusal) {
    if (id && id_size > 0)
        id[0] = 0;
    int user_index = wapi_loginuser_index_retrieve(name, password, refusal);
    if (user_index < 0)
        return FALSE;
    return web_login_session_open(name, user_index, id, id_size);
}

BOOL web_login_session_open(const char *name, int user_index, char *id, WORD id_size,
                            const char **refusal) {
    WORD account = web_check_user_name(name);
    if (account == WEB_NO_ACCOUNT && user_index == 0)
        account = web_check_user_name(w_default_admin_user); // "admin" typed in another case
    // The built-in administrator's credential is kept under its own spelling.
    const char *credential = user_index == 0 ? w_default_admin_user : name;
    return web_session_create(account, static_cast<WORD>(user_index), id, id_size, credential,
                              refusal);
}

BOOL web_session_logout(const char *session_id) {
    web_core_init();
    closed_list ids;
    BOOL found = FALSE;
    {
        pool_hold hold;
        WEB_SESSION_OBJECT_TAG s{};
        OBJIDX at = find_locked(session_id, &s, &ids);
        if (at != NULL_OBJIDX) {
            note_closed(&ids, s, ENDED_LOGOUT);
            object_delete_by_index(web_session_object_type, at);
            found = TRUE;
        }
    }
    tell_closed(ids);
    return found;
}

void web_update_session(const WEB_SESSION_OBJECT_TAG *session) {
    web_core_init();
    pool_hold hold;
    OBJIDX at = _object_find(web_session_object_type, session->session_id, __FILE__, __LINE__);
    if (at != NULL_OBJIDX)
        _object_write(web_session_object_type, at, session, sizeof *session, FALSE, __FILE__,
                      __LINE__);
}

BOOL web_session_find(const char *session_id, WEB_SESSION_OBJECT_TAG *session) {
    web_core_init();
    closed_list ids;
    WEB_SESSION_OBJECT_TAG s{};
    OBJIDX at;
    {
        pool_hold hold;
        at = find_locked(session_id, &s, &ids);
    }
    tell_closed(ids);
    if (session)
        *session = at != NULL_OBJIDX ? s : WEB_SESSION_OBJECT_TAG{};
    return at != NULL_OBJIDX;
}

const char *web_session_end_reason(const char *session_id) {
    web_core_init();
    if (!session_id || strnlen(session_id, WEB_SESSION_ID_SIZE) >= WEB_SESSION_ID_SIZE ||
        !session_id[0])
        return nullptr;
    pool_hold hold;
    // The latest end of that id counts.
    for (size_t i = std::size(ended); i > 0; i--) {
        const ended_session &e = ended[(ended_next + i - 1) % std::size(ended)];
        if (e.reason && strcmp(e.id, session_id) == 0)
            return e.reason;
    }
    return nullptr;
}

BOOL web_session_use(const char *session_id) {
    web_core_init();
    closed_list ids;
    OBJIDX at;
    {
        pool_hold hold;
        WEB_SESSION_OBJECT_TAG s{};
        at = find_locked(session_id, &s, &ids);
        if (at != NULL_OBJIDX) {
            s.last_use = read_timer_tick();
            _object_write(web_session_object_type, at, &s, sizeof s, FALSE, __FILE__, __LINE__);
        }
    }
    tell_closed(ids);
    return at != NULL_OBJIDX;
}

WORD web_session_sweep() {
    web_core_init();
    closed_list ids;
    WORD n;
    {
        pool_hold hold;
        n = sweep_locked(&ids);
    }
    tell_closed(ids);
    return n;
}

WORD web_session_end_name(const char *name) {
    web_core_init();
    if (!name || !name[0])
        return 0;
    closed_list ids;
    WORD n;
    {
        pool_hold hold;
        n = end_name_locked(name, &ids);
    }
    tell_closed(ids);
    return n;
}

WORD web_check_session_valid(WORD table_type, const void *form_list, char *session_id,
                             WORD buffer_length, void *account) {
    web_core_init();
    char value[64] = {};
    web_session_hooks.request_param_one(form_list, "_se", value, sizeof value);
    return web_check_session_id_valid(table_type, value, session_id, buffer_length, account);
}

WORD web_check_session_id_valid(WORD table_type, const char *id_text, char *session_id,
                                WORD buffer_length, void *account) {
    web_core_init();
    auto *out = static_cast<WEB_ACCOUNT_OBJECT_TAG *>(account);
    if (out)
        *out = WEB_ACCOUNT_OBJECT_TAG{};
    if (session_id && buffer_length > 0)
        MySnprintf(session_id, buffer_length, "%s", id_text ? id_text : "");
    // A malformed id is refused before any lock; one longer than an id is never cut to one.
    if (!id_text || !hex_id(id_text))
        return WEB_SESSION_BAD_ID;
    closed_list ids;
    WORD result;
    {
        account_hold accounts;
        pool_hold pool;
        sweep_locked(&ids);
        WEB_SESSION_OBJECT_TAG s{};
        OBJIDX at = find_locked(id_text, &s, &ids);
        if (at == NULL_OBJIDX) {
            result = WEB_SESSION_UNKNOWN;
        } else if (s.account_index >= WEB_MAX_USER ||
                   !level_admits(web_account[s.account_index].level, table_type)) {
            result = WEB_SESSION_BAD_ID;
        } else {
            s.session_timeout = web_session_timeout;
            s.last_use = read_timer_tick();
            _object_write(web_session_object_type, at, &s, sizeof s, FALSE, __FILE__, __LINE__);
            if (out)
                *out = web_account[s.account_index];
            result = s.account_index;
        }
    }
    tell_closed(ids);
    return result;
}

WORD web_delete_session(WORD account_index) {
    web_core_init();
    closed_list ids;
    {
        account_hold accounts;
        pool_hold pool;
        std::vector<OBJIDX> gone;
        OBJIDX at = NULL_OBJIDX;
        WEB_SESSION_OBJECT_TAG s{};
        BYTE bit = static_cast<BYTE>(1u << (account_index % 8));
        while (object_next2(web_session_object_type, &at, &s)) {
            if (s.account_index == account_index) {
                gone.push_back(at);
                note_closed(&ids, s, ENDED_ACCOUNT);
            } else if (account_index < WEB_MAX_USER && s.account_index < WEB_MAX_USER &&
                       web_account[s.account_index].level == '0' &&
                       (s.user[account_index / 8] & bit)) {
                s.user[account_index / 8] = static_cast<BYTE>(s.user[account_index / 8] & ~bit);
                _object_write(web_session_object_type, at, &s, sizeof s, FALSE, __FILE__, __LINE__);
            }
        }
        for (OBJIDX i : gone)
            object_delete_by_index(web_session_object_type, i);
    }
    tell_closed(ids);
    return 1;
}

char update_get_selected_user(const char *session_id, const char *user_name, char value) {
    web_core_init();
    closed_list ids;
    char result = '0';
    {
        account_hold accounts;
        pool_hold pool;
        WEB_SESSION_OBJECT_TAG s{};
        OBJIDX at = find_locked(session_id, &s, &ids);
        WORD index = web_check_user_name(user_name);
        if (at != NULL_OBJIDX && index < WEB_MAX_USER) {
            BYTE bit = static_cast<BYTE>(1u << (index % 8));
            if (value == '9') {
                result = (s.user[index / 8] & bit) ? '1' : '0';
            } else if (value == '0' || value == '1') {
                if (value == '1')
                    s.user[index / 8] = static_cast<BYTE>(s.user[index / 8] | bit);
                else
                    s.user[index / 8] = static_cast<BYTE>(s.user[index / 8] & ~bit);
                _object_write(web_session_object_type, at, &s, sizeof s, FALSE, __FILE__, __LINE__);
            }
        }
    }
    tell_closed(ids);
    return result;
}

WORD web_get_max_row_index_char(const char *session_id, BYTE *row, WORD *index_char) {
    WEB_ACCOUNT_OBJECT_TAG a{};
    web_get_account(session_id, &a);
    if (row)
        *row = a.row;
    if (index_char)
        *index_char = a.index_char;
    return 0;
}

void web_update_session_time_all(int64_t timeout) {
    web_core_init();
    pool_hold hold;
    OBJIDX at = NULL_OBJIDX;
    WEB_SESSION_OBJECT_TAG s{};
    while (object_next2(web_session_object_type, &at, &s)) {
        s.session_timeout = timeout;
        _object_write(web_session_object_type, at, &s, sizeof s, FALSE, __FILE__, __LINE__);
    }
}

void put_one_item_pool(WORD table_type, const char *resource, const char *name, WORD display,
                       WORD *count) {
    if (table_type >= WEB_MAX_PAGE_TYPE || !resource || !*resource || !name || !*name)
        return;
    web_core_init();
    char item[109];
    if (table_type == 1 || table_type == 7)
        MySnprintf(item, sizeof item, "%03d%s", display, name);
    else
        MySnprintf(item, sizeof item, "%03d%s::%s", display, name, resource);
    object_create(web_config_item_object_type[table_type], item);
    if (count)
        (*count)++;
}
