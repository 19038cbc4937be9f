// Web accounts: the "NP" record handlers, the table's start-up fill and its writes back to the
// store. An account never holds a password: a clear password in a record is hashed into the
// credential store at once and cut out of the record, so what is kept, echoed or forwarded
// carries an empty password field. Every change is stored as user_<slot> (MSRC_HTTP) after
// the table lock is released.
#include "web/waccount.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string.h>

#include "cfg/cfgbuf.h"
#include "cfg/cfgconvert.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "cfg/rectype.h"
#include "core/leds.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/locklevel.h"
#include "util/snprintf.h"
#include "web/api/wapi.h"
#include "web/wcredential.h"
#include "web/wsession.h"

WEB_ACCOUNT_OBJECT_TAG web_account[WEB_MAX_USER];
std::atomic<int64_t> web_session_timeout{DEFAULT_SESSION_TIMEOUT};
char web_sub_dir_name[WEB_MAX_SUB_DIR][NP_NAME_MAX + 1];
const WORD default_col_select[9] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
                                    0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
const WORD clear_col_select[9] = {};
RW_SEMAPHORE rws_user_account;
CRITICAL_SECTION cs_web_sub_dir;
BOOL web_cfg_resetup_flag;

namespace {

constexpr int FLAG_SHOW_CFG_LOAD = 9; // "9 - Show cfg load": the store's trace

std::once_flag core_made;

struct account_hold {
    account_hold() { rws_lockw(&rws_user_account); }
    ~account_hold() { rws_unlockw(&rws_user_account); }
    account_hold(const account_hold &) = delete;
    account_hold &operator=(const account_hold &) = delete;
};

// The ten fields of a record body. Offsets into the body; the texts end at their NULs.
struct np_fields {
    size_t key, name, password, level, admin, user, show, tail;
    size_t key_length, name_length, password_length, admin_length, user_length, show_length;
    WORD body_length;
};

// Splits a body. Reads at most NP_BODY_MAX + 1 bytes: a field whose NUL is not found by then,
// or a record whose fixed tail would end past it, is a length error (FALSE).
bool np_split(const char *body, np_fields *f) {
    constexpr size_t LIMIT = NP_BODY_MAX + 1;
    size_t at = 0;
    auto text = [&](size_t *start, size_t *length) {
        if (at >= LIMIT)
            return false;
        *start = at;
        *length = strnlen(body + at, LIMIT - at);
        at += *length + 1;
        return at <= LIMIT;
    };
    if (!text(&f->key, &f->key_length) || !text(&f->name, &f->name_length) ||
        !text(&f->password, &f->password_length))
        return false;
    f->level = at; // one byte and its NUL, whatever they hold
    at += 2;
    if (!text(&f->admin, &f->admin_length) || !text(&f->user, &f->user_length) ||
        !text(&f->show, &f->show_length))
        return false;
    f->tail = at;
    at += 21;
    if (at > NP_BODY_MAX)
        return false;
    f->body_length = static_cast<WORD>(at);
    return true;
}

// Copies at most size - 1 characters of src and ends dst there.
template <size_t N> void copy_text(char (&dst)[N], const char *src) {
    size_t n = strnlen(src, N - 1);
    memcpy(dst, src, n);
    dst[n] = 0;
}

WORD word_at(const char *p) {
    return static_cast<WORD>(static_cast<BYTE>(p[0]) | (static_cast<BYTE>(p[1]) << 8));
}

// The account a split body describes (the key and the password left out).
void np_account(const char *body, const np_fields &f, WEB_ACCOUNT_OBJECT_TAG *a) {
    *a = WEB_ACCOUNT_OBJECT_TAG{};
    memcpy(a->name, body + f.name, std::min<size_t>(f.name_length, NP_NAME_MAX));
    a->level = body[f.level];
    memcpy(a->account_page_type[0], body + f.admin, std::min<size_t>(f.admin_length, 6));
    memcpy(a->account_page_type[1], body + f.user, std::min<size_t>(f.user_length, 6));
    memcpy(a->show_all, body + f.show, std::min<size_t>(f.show_length, 6));
    for (int i = 0; i < 9; i++)
        a->column[i] = word_at(body + f.tail + 2 * i);
    a->row = static_cast<BYTE>(body[f.tail + 18]);
    a->index_char = word_at(body + f.tail + 19);
}

// The number of a key "user_<n>" of up to two digits; -1 for any other key.
int np_key_number(const char *key, size_t length) {
    if (length < 6 || length > 7 || strncmp(key, "user_", 5) != 0)
        return -1;
    int n = 0;
    for (size_t i = 5; i < length; i++) {
        if (key[i] < '0' || key[i] > '9')
            return -1;
        n = n * 10 + (key[i] - '0');
    }
    return n;
}

// Minutes as decimal text (at most 6 digits) into *ms; an empty text is 0. FALSE otherwise.
bool minutes_ms(const char *text, size_t length, int64_t *ms) {
    if (length > 6)
        return false;
    int64_t minutes = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        minutes = minutes * 10 + (text[i] - '0');
    }
    *ms = minutes * 60000;
    return true;
}

// Takes the password out of the caller's copy of the record: the fields after it move up and
// the freed bytes are zeroed, so whatever passes the record on carries an empty password.
void np_cut_password(char *body, np_fields *f) {
    size_t cut = f->password_length;
    if (cut == 0)
        return;
    size_t from = f->password + cut;
    memmove(body + f->password, body + from, f->body_length - from);
    memset(body + f->body_length - cut, 0, cut);
    f->password_length = 0;
    f->level -= cut;
    f->admin -= cut;
    f->user -= cut;
    f->show -= cut;
    f->tail -= cut;
    f->body_length = static_cast<WORD>(f->body_length - cut);
}

WORD store_np(const char *text, int length) {
    if (!cfg_store(MSGTYPE_NP, text, static_cast<WORD>(length), MSRC_HTTP))
        report_error(ERR_WARNING, "Web: NP record not stored");
    return 1;
}

// Record user_<index> whose name field is text (the time-out or a sub-folder), rest empty.
void store_np_text(WORD index, const char *text) {
    WEB_ACCOUNT_OBJECT_TAG a{};
    copy_text(a.name, text);
    web_account_add_update(index, &a);
}

void read_key(WORD index, char *key, size_t size) {
    int n = MySnprintf(key, size - 2, "user_%d", index);
    key[n] = 0;
    key[n + 1] = 4; // the key's end mark
}

// Reads stored record user_<index>; its split fields and body into the arguments.
bool read_np(WORD index, char *body, size_t size, np_fields *f) {
    char key[16] = {};
    read_key(index, key, sizeof key);
    memset(body, 0, size);
    return cfg_read(MSGTYPE_NP, key, body, static_cast<WORD>(size - 1)) && np_split(body, f);
}

} // namespace

void web_core_init() {
    std::call_once(core_made, [] {
        rws_init(&rws_user_account, "webuacc", RLL_WEB_USERA_ACC);
        InitializeCriticalSection(&cs_web_sub_dir, 0);
        exec_set_cs_debug_name(&cs_web_sub_dir, __FILE__, __LINE__);
        wcredential_init();
        wapi_init();
        web_session_init();
    });
}

WORD web_append_new_item(char *buffer, const WORD *column, BYTE row, WORD index_char) {
    for (int i = 0; i < 9; i++) {
        buffer[2 * i] = static_cast<char>(column[i] & 0xFF);
        buffer[2 * i + 1] = static_cast<char>(column[i] >> 8);
    }
    buffer[18] = static_cast<char>(row);
    buffer[19] = static_cast<char>(index_char & 0xFF);
    buffer[20] = static_cast<char>(index_char >> 8);
    return 21;
}

WORD _web_account_add_update(WORD index, const WEB_ACCOUNT_OBJECT_TAG *a, const char *cfile,
                             int line) {
    char text[128] = {};
    // The password field is always written empty: passwords are credentials, never records.
    int n = MySnprintf(text, 98, "user_%d%c%s%c%s%c%c%c%s%c%s%c%s%c", index, 0, a->name, 0, "", 0,
                       a->level, 0, a->account_page_type[0], 0, a->account_page_type[1], 0,
                       a->show_all, 0);
    n += web_append_new_item(text + n, a->column, a->row, a->index_char);
    if (debug_flag[FLAG_SHOW_CFG_LOAD])
        dbg_printf("\nNP message saved %s-%d ", cfile, line);
    return store_np(text, n);
}

WORD web_account_delete(WORD index) {
    WEB_ACCOUNT_OBJECT_TAG cleared{};
    return web_account_add_update(index, &cleared);
}

WORD web_check_user_name(const char *name) {
    if (!name || !*name || strlen(name) > NP_NAME_MAX)
        return WEB_NO_ACCOUNT;
    web_core_init();
    account_hold hold;
    for (WORD i = 0; i < WEB_MAX_USER; i++)
        if (strcmp(web_account[i].name, name) == 0)
            return i;
    return WEB_NO_ACCOUNT;
}

BOOL web_account_get(WORD index, WEB_ACCOUNT_OBJECT_TAG *account) {
    *account = WEB_ACCOUNT_OBJECT_TAG{};
    if (index >= WEB_MAX_USER)
        return FALSE;
    web_core_init();
    account_hold hold;
    *account = web_account[index];
    return account->name[0] != 0;
}

WORD web_account_info(WEB_ACCOUNT_OBJECT_TAG *account) {
    web_core_init();
    account_hold hold;
    WORD index = web_check_user_name(account->name);
    if (index == WEB_NO_ACCOUNT)
        *account = WEB_ACCOUNT_OBJECT_TAG{};
    else
        *account = web_account[index];
    return index;
}

WORD web_read_account_info(WORD index, WEB_ACCOUNT_OBJECT_TAG *account) {
    char body[CFG_MESSAGE_BUFFER + 1];
    np_fields f;
    *account = WEB_ACCOUNT_OBJECT_TAG{};
    if (!read_np(index, body, sizeof body, &f))
        return 0;
    np_account(body, f, account);
    return 1;
}

void web_account_copy(WEB_ACCOUNT_OBJECT_TAG *destination, const WEB_ACCOUNT_OBJECT_TAG *source) {
    web_core_init();
    account_hold hold;
    *destination = *source;
}

WORD web_get_admin_user(WORD table_type, BYTE mark) {
    WEB_ACCOUNT_OBJECT_TAG table[WEB_MAX_USER];
    {
        web_core_init();
        account_hold hold;
        std::copy(std::begin(web_account), std::end(web_account), table);
    }
    WORD count = 0;
    for (const WEB_ACCOUNT_OBJECT_TAG &a : table) {
        if (!a.name[0])
            continue;
        if (mark == 0)
            put_one_item_pool(table_type, "user", a.name, 255, &count);
        else if (a.level == '0')
            count++;
    }
    return count;
}

WORD web_get_account(const char *session_id, WEB_ACCOUNT_OBJECT_TAG *account) {
    *account = WEB_ACCOUNT_OBJECT_TAG{};
    WEB_SESSION_OBJECT_TAG s{};
    if (!web_session_find(session_id, &s))
        return 0;
    return web_account_get(s.account_index, account) ? 1 : 0;
}

BOOL web_user_name_pass(char *message_buffer, WORD *message_length, WORD, WORD message_source,
                        WORD) {
    web_core_init();
    np_fields f;
    if (!np_split(message_buffer, &f)) {
        cfg_record_refuse("its fields do not end inside the record");
        return message_source == MSRC_FILE;
    }
    // The clear password leaves the record before anything else can see it.
    char clear[NP_BODY_MAX + 1] = {};
    memcpy(clear, message_buffer + f.password, f.password_length);
    bool password_too_long = f.password_length > NP_NAME_MAX;
    np_cut_password(message_buffer, &f);
    if (message_length)
        *message_length = f.body_length;
    struct wipe {
        char *p;
        ~wipe() { explicit_bzero(p, NP_BODY_MAX + 1); }
    } wipe_clear{clear};

    char field[NP_BODY_MAX + 1] = {};
    static_assert(NP_KEY_MAX == 8 && NP_NAME_MAX == 20 && NP_ACCESS_MAX == 6 && WEB_MAX_USER == 16,
                  "the refusals name the limits");
    // A record read from the file is the account file's, which web_account_init reads itself:
    // a refusal here says so but leaves the load to it.
    auto refuse = [&](const char *why) {
        cfg_record_refuse(why);
        return message_source == MSRC_FILE;
    };
    if (f.key_length == 0 || f.key_length > NP_KEY_MAX)
        return refuse("key empty or longer than 8 characters");
    if (f.name_length > NP_NAME_MAX)
        return refuse("name longer than 20 characters");
    if (password_too_long)
        return refuse("password longer than 20 characters");
    char level = message_buffer[f.level];
    if (level != 0 && level != '0' && level != '1' && level != '2')
        return refuse("access level not 0, 1 or 2");
    if (f.admin_length > NP_ACCESS_MAX || f.user_length > NP_ACCESS_MAX ||
        f.show_length > NP_ACCESS_MAX)
        return refuse("access lists longer than 6 characters");
    // Records read at start-up change nothing here: web_account_init reads the file after.
    if (message_source == MSRC_FILE)
        return TRUE;

    WEB_ACCOUNT_OBJECT_TAG incoming;
    np_account(message_buffer, f, &incoming);
    int key = np_key_number(message_buffer + f.key, f.key_length);
    if (key == NP_KEY_TIMEOUT) {
        int64_t ms = 0;
        if (!minutes_ms(incoming.name, f.name_length, &ms))
            return refuse("the session time is not a number of minutes");
        web_session_timeout = ms;
        web_update_session_time_all(ms);
        store_np_text(NP_KEY_TIMEOUT, incoming.name);
        return cfg_record_kept();
    }
    if (key >= NP_KEY_SUB_DIR && key <= NP_KEY_LAST) {
        EnterCriticalSection(&cs_web_sub_dir);
        memcpy(web_sub_dir_name[key - NP_KEY_SUB_DIR], incoming.name, sizeof incoming.name);
        LeaveCriticalSection(&cs_web_sub_dir);
        store_np_text(static_cast<WORD>(key), incoming.name);
        return cfg_record_kept();
    }
    if (!incoming.name[0])
        return cfg_record_kept(); // a cleared record names no account to change

    WORD slot = WEB_NO_ACCOUNT;
    {
        account_hold hold;
        slot = web_check_user_name(incoming.name);
        for (WORD i = 0; slot == WEB_NO_ACCOUNT && i < WEB_MAX_USER; i++)
            if (!web_account[i].name[0]) {
                web_account[i] = WEB_ACCOUNT_OBJECT_TAG{};
                slot = i;
            }
        if (slot != WEB_NO_ACCOUNT)
            web_account[slot] = incoming;
    }
    if (slot == WEB_NO_ACCOUNT)
        return cfg_record_refuse("no room for another user (16 at most)");
    // An empty password field changes no credential.
    if (clear[0])
        wcredential_password_set(incoming.name, clear);
    web_account_add_update(slot, &incoming);
    return cfg_record_kept();
}

void web_user_name_pass_remove(const char *name, char *message_buffer, WORD buffer_length) {
    web_core_init();
    // The name is the second field of the record in the buffer, else the name given.
    char user[NP_NAME_MAX + 1] = {};
    if (message_buffer && buffer_length > 0) {
        size_t key = strnlen(message_buffer, buffer_length);
        if (key + 1 < buffer_length) {
            size_t n = strnlen(message_buffer + key + 1, buffer_length - key - 1);
            if (n <= NP_NAME_MAX)
                memcpy(user, message_buffer + key + 1, n);
        }
    }
    if (!user[0] && name && strlen(name) <= NP_NAME_MAX)
        copy_text(user, name);
    WORD slot = WEB_NO_ACCOUNT;
    {
        account_hold hold;
        slot = web_check_user_name(user);
        if (slot != WEB_NO_ACCOUNT) {
            web_delete_session(slot);
            web_account[slot] = WEB_ACCOUNT_OBJECT_TAG{};
        }
    }
    if (slot == WEB_NO_ACCOUNT)
        return;
    if (debug_flag[FLAG_SHOW_CFG_LOAD])
        dbg_printf("\ncfg_store NP message (1) ");
    web_account_delete(slot);
    // What the caller runs next: the cleared record of the slot, which changes nothing more.
    if (message_buffer && buffer_length >= 32) {
        memset(message_buffer, 0, buffer_length);
        MySnprintf(message_buffer, 16, "user_%d", slot);
    }
}

void web_account_init() {
    web_core_init();
    web_cfg_resetup_flag = FALSE;
    if (!web_get_web_server_status())
        cpuled_update(3, FALSE);
    if (cfg_get_record_number(MSGTYPE_NP) != 0) {
        WEB_ACCOUNT_OBJECT_TAG table[WEB_MAX_USER];
        char body[CFG_MESSAGE_BUFFER + 1];
        np_fields f;
        for (WORD i = 0; i < WEB_MAX_USER; i++) {
            table[i] = WEB_ACCOUNT_OBJECT_TAG{};
            if (!read_np(i, body, sizeof body, &f))
                continue;
            np_account(body, f, &table[i]);
            // A password kept in the clear by an older store becomes a credential, and the
            // record is written again without it.
            if (f.password_length > 0 && f.password_length <= NP_NAME_MAX && table[i].name[0]) {
                char clear[NP_NAME_MAX + 1] = {};
                memcpy(clear, body + f.password, f.password_length);
                if (wcredential_verify(table[i].name, "") < 0)
                    wcredential_password_set(table[i].name, clear);
                explicit_bzero(clear, sizeof clear);
                web_account_add_update(i, &table[i]);
            }
        }
        {
            account_hold hold;
            std::copy(table, table + WEB_MAX_USER, web_account);
        }
        int64_t ms = 0;
        if (read_np(NP_KEY_TIMEOUT, body, sizeof body, &f) &&
            !minutes_ms(body + f.name, f.name_length, &ms))
            ms = 0;
        web_session_timeout = ms;
        for (WORD n = NP_KEY_SUB_DIR; n <= NP_KEY_LAST; n++) {
            char name[NP_NAME_MAX + 1] = {};
            if (read_np(n, body, sizeof body, &f))
                memcpy(name, body + f.name, std::min<size_t>(f.name_length, NP_NAME_MAX));
            else
                store_np_text(n, "");
            EnterCriticalSection(&cs_web_sub_dir);
            memcpy(web_sub_dir_name[n - NP_KEY_SUB_DIR], name, sizeof name);
            LeaveCriticalSection(&cs_web_sub_dir);
        }
        return;
    }
    WEB_ACCOUNT_OBJECT_TAG admin{};
    copy_text(admin.name, w_default_admin_user);
    admin.level = '0';
    memcpy(admin.account_page_type[0], "222222", 6);
    memcpy(admin.account_page_type[1], "222222", 6);
    memcpy(admin.show_all, "111111", 6);
    std::copy(std::begin(default_col_select), std::end(default_col_select), admin.column);
    admin.row = 6;
    admin.index_char = 6;
    WEB_ACCOUNT_OBJECT_TAG table[WEB_MAX_USER] = {};
    table[0] = admin;
    {
        account_hold hold;
        std::copy(table, table + WEB_MAX_USER, web_account);
    }
    for (WORD i = 0; i < WEB_MAX_USER; i++)
        web_account_add_update(i, &table[i]);
    char minutes[24];
    MySnprintf(minutes, sizeof minutes, "%lld",
               static_cast<long long>(web_session_timeout.load() / 60000));
    store_np_text(NP_KEY_TIMEOUT, minutes);
    for (WORD n = NP_KEY_SUB_DIR; n <= NP_KEY_LAST; n++)
        store_np_text(n, "");
}

WORD web_update_user(WORD user_idx, const char *message, WORD length) {
    if (user_idx >= WEB_MAX_USER || !message)
        return 0;
    web_core_init();
    char body[CFG_MESSAGE_BUFFER + 1] = {};
    memcpy(body, message, std::min<size_t>(length, NP_BODY_MAX + 1));
    np_fields f;
    if (!np_split(body, &f))
        return 0;
    WEB_ACCOUNT_OBJECT_TAG incoming;
    np_account(body, f, &incoming);
    WEB_ACCOUNT_OBJECT_TAG updated;
    {
        account_hold hold;
        WEB_ACCOUNT_OBJECT_TAG &a = web_account[user_idx];
        // Accounts keep no password: the name alone must match (an empty field matches).
        if (!a.name[0] || strcmp(a.name, incoming.name) != 0 || f.password_length != 0)
            return 0;
        std::copy(std::begin(incoming.column), std::end(incoming.column), a.column);
        a.row = incoming.row;
        a.index_char = incoming.index_char;
        updated = a;
    }
    web_account_add_update(user_idx, &updated);
    return 1;
}
