// The credential store: name -> bcrypt hash, in a named-object type under one lock. Hashing
// (tens of milliseconds) runs outside every lock; the "~UPwd" record is stored after the lock
// is released, since the store takes its key-index lock. Nothing here prints a password or a
// hash.
#include "web/wcredential.h"

#include <crypt.h>
#include <strings.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "memory/object.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "web/api/wapi.h"
#include "web/api/wapi_private.h"
#include "web/waccount.h"
#include "web/wsession.h"

const char WEB_LOGIN_UNKNOWN_USER[] = "Unknown user ";
const char WEB_LOGIN_UNKNOWN_USER_NO_USERS[] = "Unknown user (2)";
const char WEB_LOGIN_WRONG_PASSWORD[] = "Wrong Password ";
const char WEB_LOGIN_NO_ADMIN_PASSWORD[] = "Web login refused: no administrator password set";
const char WEB_LOGIN_PAUSED[] =
    "Web login refused: too many failed logins of this name from this address";

namespace {

struct WEB_CREDENTIAL {
    char hash[WCREDENTIAL_HASH_SIZE];
};

OBTHDL credential_type = NULL_OBTHDL;
CRITICAL_SECTION cs_credential;
std::once_flag credential_made;

constexpr char PI_DEVICE_TYPE[] = "~WEBCONSOLE";
constexpr char PI_DEVICE_NAME[] = "~UPwd";
constexpr size_t PI_INFO_SIZE = 64;

bool name_sound(const char *name) {
    if (!name || !*name || strlen(name) >= WCREDENTIAL_NAME_SIZE)
        return false;
    for (const char *p = name; *p; p++)
        if (static_cast<unsigned char>(*p) < 0x20)
            return false;
    return true;
}

// "$2b$NN$" and 53 characters of bcrypt's alphabet: 60 in all.
bool bcrypt_form(const char *h) {
    if (strnlen(h, WCREDENTIAL_HASH_SIZE) != 60 || strncmp(h, "$2b$", 4) != 0 || h[4] < '0' ||
        h[4] > '3' || h[5] < '0' || h[5] > '9' || h[6] != '$')
        return false;
    for (const char *p = h + 7; *p; p++)
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
              *p == '.' || *p == '/'))
            return false;
    return true;
}

// crypt_r's work area is 32 KiB: on the heap, never on a task's small stack.
bool crypt_into(const char *clear, const char *setting, char *out, size_t size) {
    auto data = std::make_unique<crypt_data>();
    const char *h = crypt_r(clear, setting, data.get());
    bool ok = h && h[0] == '$' && strlen(h) < size;
    if (ok)
        memcpy(out, h, strlen(h) + 1);
    explicit_bzero(data.get(), sizeof *data);
    return ok;
}

// Keeps the hash for name. A credential that changes ends the name's sessions, and with them
// the pages they hold open: whoever held the old password holds nothing more.
void keep(const char *name, const char *hash) {
    WEB_CREDENTIAL c{};
    memcpy(c.hash, hash, strnlen(hash, sizeof c.hash - 1));
    WEB_CREDENTIAL before{};
    EnterCriticalSection(&cs_credential);
    OBJIDX had = _object_find2(credential_type, name, &before, __FILE__, __LINE__);
    object_create2(credential_type, name, &c);
    LeaveCriticalSection(&cs_credential);
    if (had == NULL_OBJIDX || strncmp(before.hash, c.hash, sizeof c.hash) != 0)
        web_session_end_name(name);
}

constexpr size_t PI_TEXT_SIZE =
    sizeof PI_DEVICE_TYPE + sizeof PI_DEVICE_NAME + WCREDENTIAL_NAME_SIZE + PI_INFO_SIZE;

// The record body of a hash: device type, device name, name, the hash in the info block.
size_t record_text(const char *name, const char *hash, char *text) {
    size_t at = wapi_private_names_put(text, PI_TEXT_SIZE, PI_DEVICE_TYPE, PI_DEVICE_NAME, name);
    memcpy(text + at, hash, strnlen(hash, PI_INFO_SIZE - 1));
    return at + PI_INFO_SIZE;
}

// A hash of nothing anyone knows, of the real ones' cost: checking a password against it takes
// as long as against a user's, so the time of a refusal does not tell which names exist.
const char *dummy_hash() {
    static char hash[WCREDENTIAL_HASH_SIZE];
    static std::once_flag made;
    std::call_once(made, [] {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        char nothing[24];
        if (getrandom(nothing, sizeof nothing - 1, 0) != static_cast<ssize_t>(sizeof nothing - 1))
            memset(nothing, 0x5a, sizeof nothing - 1);
        for (char &c : nothing)
            c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
        nothing[sizeof nothing - 1] = 0;
        if (!crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt) ||
            !crypt_into(nothing, salt, hash, sizeof hash))
            hash[0] = 0;
        explicit_bzero(nothing, sizeof nothing);
    });
    return hash;
}

// The failed logins of the names that had them lately, each from one address; the oldest
// entry makes room. A name and an address together wait, so one typist's slips never lock out
// the others at a shared address, nor the name's own user elsewhere.
struct login_pause {
    DWORD address;
    char name[WCREDENTIAL_NAME_SIZE];
    WORD failures; // in a row
    DWORD until;   // tick until which the name waits at the address
    DWORD last;    // tick of its last failure
};
login_pause pauses[32];
std::mutex pauses_lock;

bool same(const login_pause &p, const char *name, DWORD address) {
    return p.failures && p.address == address && strncasecmp(p.name, name, sizeof p.name - 1) == 0;
}

// How long the name still waits at the address, in ms; 0 when it does not.
DWORD pause_left(const char *name, DWORD address, DWORD now) {
    std::lock_guard<std::mutex> hold(pauses_lock);
    for (const login_pause &p : pauses)
        if (same(p, name, address) && static_cast<int32_t>(p.until - now) > 0)
            return p.until - now;
    return 0;
}

void login_failed(const char *name, DWORD address, DWORD now) {
    std::lock_guard<std::mutex> hold(pauses_lock);
    login_pause *entry = nullptr;
    for (login_pause &p : pauses)
        if (same(p, name, address))
            entry = &p;
    if (!entry) {
        entry = &pauses[0];
        for (login_pause &p : pauses)
            if (!p.failures || now - p.last > now - entry->last)
                entry = &p;
        *entry = login_pause{address, {}, 0, now, now};
        MySnprintf(entry->name, sizeof entry->name, "%s", name);
    }
    // A failure long after the pause ended starts over.
    if (now - entry->last > 4 * WEB_LOGIN_PAUSE_MAX_MS)
        entry->failures = 0;
    entry->failures++;
    DWORD pause = 0;
    if (entry->failures > WEB_LOGIN_FREE_FAILURES) {
        WORD paused = static_cast<WORD>(entry->failures - WEB_LOGIN_FREE_FAILURES);
        pause = paused > 5 ? WEB_LOGIN_PAUSE_MAX_MS
                           : std::min<DWORD>(1000u << (paused - 1), WEB_LOGIN_PAUSE_MAX_MS);
    }
    entry->until = now + pause;
    entry->last = now;
}

void login_good(const char *name, DWORD address) {
    std::lock_guard<std::mutex> hold(pauses_lock);
    for (login_pause &p : pauses)
        if (same(p, name, address))
            p = login_pause{};
}

void store_record(const char *name, const char *hash, WORD source) {
    char text[PI_TEXT_SIZE];
    size_t at = record_text(name, hash, text);
    if (!cfg_store(MSGTYPE_PI, text, static_cast<WORD>(at), source))
        report_error(ERR_WARNING, "Web: password record not stored");
}

} // namespace

void wcredential_init() {
    std::call_once(credential_made, [] {
        InitializeCriticalSection(&cs_credential, 0);
        exec_set_cs_debug_name(&cs_credential, __FILE__, __LINE__);
        credential_type =
            object_type_create(4, sizeof(WEB_CREDENTIAL), WCREDENTIAL_NAME_SIZE, TRUE);
    });
}

BOOL wcredential_password_set(const char *name, const char *clear) {
    wcredential_init();
    if (!clear || !*clear)
        return TRUE;
    if (!name_sound(name))
        return report_error(ERR_WARNING, "Web: password for a bad user name refused");
    if (strlen(clear) > WCREDENTIAL_CLEAR_MAX)
        return report_error(ERR_WARNING, "Web: password too long");
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    char hash[WCREDENTIAL_HASH_SIZE];
    if (!crypt_gensalt_rn("$2b$", 10, nullptr, 0, salt, sizeof salt) ||
        !crypt_into(clear, salt, hash, sizeof hash) || !bcrypt_form(hash))
        return report_error(ERR_SYSTEM, "Web: password could not be hashed");
    keep(name, hash);
    store_record(name, hash, MSRC_CONSOLE);
    return TRUE;
}

BOOL wcredential_hash_set(const char *name, const char *hash) {
    wcredential_init();
    if (!name_sound(name) || !hash || !bcrypt_form(hash))
        return report_error(ERR_WARNING, "Web: password record refused");
    keep(name, hash);
    return TRUE;
}

void wcredential_remove(const char *name) {
    wcredential_init();
    if (!name_sound(name))
        return;
    WEB_CREDENTIAL c{};
    EnterCriticalSection(&cs_credential);
    OBJIDX at = _object_find2(credential_type, name, &c, __FILE__, __LINE__);
    if (at != NULL_OBJIDX)
        object_delete_by_index(credential_type, at);
    LeaveCriticalSection(&cs_credential);
    if (at != NULL_OBJIDX) {
        char text[PI_TEXT_SIZE];
        size_t n = record_text(name, c.hash, text);
        cfg_delete(MSGTYPE_PI, text, static_cast<WORD>(n));
    }
    explicit_bzero(&c, sizeof c);
    web_session_end_name(name);
}

int wcredential_verify(const char *name, const char *clear) {
    wcredential_init();
    if (!name_sound(name))
        return -1;
    WEB_CREDENTIAL c{};
    EnterCriticalSection(&cs_credential);
    OBJIDX at = _object_find2(credential_type, name, &c, __FILE__, __LINE__);
    LeaveCriticalSection(&cs_credential);
    if (at == NULL_OBJIDX || !c.hash[0])
        return -1;
    return wcredential_hash_verify(c.hash, clear) ? 1 : 0;
}

WORD wcredential_record_write(const char *name, char *buffer, WORD size) {
    wcredential_init();
    if (!name_sound(name) || !buffer || size < PI_TEXT_SIZE)
        return 0;
    WEB_CREDENTIAL c{};
    EnterCriticalSection(&cs_credential);
    OBJIDX at = _object_find2(credential_type, name, &c, __FILE__, __LINE__);
    LeaveCriticalSection(&cs_credential);
    if (at == NULL_OBJIDX || !c.hash[0])
        return 0;
    return static_cast<WORD>(record_text(name, c.hash, buffer));
}

BOOL wcredential_hash_verify(const char *hash, const char *clear) {
    if (!hash || !*hash || !clear || strlen(clear) > WCREDENTIAL_CLEAR_MAX)
        return FALSE;
    char out[CRYPT_OUTPUT_SIZE];
    if (!crypt_into(clear, hash, out, sizeof out))
        return FALSE;
    BOOL same = equal_constant_time(out, hash);
    explicit_bzero(out, sizeof out);
    return same;
}

BOOL wcredential_console_store(const char *device_name, const char *record_name, const char *info,
                               WORD message_source, WORD msgtype) {
    if (msgtype != MSGTYPE_PI || strcmp(device_name, PI_DEVICE_NAME) != 0)
        return FALSE;
    char hash[PI_INFO_SIZE + 1] = {};
    memcpy(hash, info, strnlen(info, PI_INFO_SIZE));
    if (!wcredential_hash_set(record_name, hash))
        return TRUE;
    if (message_source != MSRC_FILE)
        store_record(record_name, hash, message_source);
    return TRUE;
}

DWORD wcredential_login_wait_s(const char *name, DWORD address) {
    if (!address)
        return 0;
    DWORD left = pause_left(name ? name : "", address, read_timer_tick());
    return (left + 999) / 1000;
}

int wapi_loginuser_index_retrieve(const char *name, const char *password, const char **refusal,
                                  DWORD address) {
    DWORD now = read_timer_tick();
    const char *login_name = name ? name : "";
    if (address && pause_left(login_name, address, now)) {
        report_error(ERR_WARNING, WEB_LOGIN_PAUSED);
        if (refusal)
            *refusal = WEB_LOGIN_PAUSED;
        return -1;
    }
    // The wait counts from the refusal, after the check of the hash.
    auto refuse = [refusal, address, login_name](const char *text) {
        report_error(ERR_WARNING, text);
        if (refusal)
            *refusal = text;
        if (address)
            login_failed(login_name, address, read_timer_tick());
        return -1;
    };
    // Every refusal for a name or password takes one check of a hash.
    auto refuse_checked = [&](const char *text) {
        if (password)
            wcredential_hash_verify(dummy_hash(), password);
        return refuse(text);
    };
    if (!name_sound(name) || !password)
        return refuse_checked(WEB_LOGIN_UNKNOWN_USER);
    WAPI_USER user{};
    bool wapi = wapi_user_find(name, &user) &&
                (strncasecmp(user.privilege, "Admin", sizeof user.privilege) == 0 ||
                 strncasecmp(user.privilege, "User", sizeof user.privilege) == 0);
    bool builtin = !wapi && wapi_builtin_admin(name);
    WEB_ACCOUNT_OBJECT_TAG account{};
    WORD slot = web_check_user_name(name);
    bool account_known = slot != WEB_NO_ACCOUNT && web_account_get(slot, &account) &&
                         account.level >= '0' && account.level <= '2';
    if (!wapi && !builtin && !account_known)
        return refuse_checked(object_count(wapi_user_object_type) == 0
                                  ? WEB_LOGIN_UNKNOWN_USER_NO_USERS
                                  : WEB_LOGIN_UNKNOWN_USER);
    int verified = wcredential_verify(name, password);
    if (verified < 0 && builtin) {
        // The built-in administrator: its own credential, else the setting; never a default.
        verified = wcredential_verify(w_default_admin_user, password);
        if (verified < 0) {
            if (!w_default_admin_pass[0])
                return refuse(WEB_LOGIN_NO_ADMIN_PASSWORD);
            verified = wcredential_hash_verify(w_default_admin_pass, password) ? 1 : 0;
        }
    }
    if (verified < 0)
        return refuse_checked(WEB_LOGIN_WRONG_PASSWORD); // a name that holds no password
    if (verified != 1)
        return refuse(WEB_LOGIN_WRONG_PASSWORD);
    if (address)
        login_good(login_name, address);
    if (wapi)
        return user.index;
    return builtin ? 0 : WAPI_NO_USER_INDEX;
}
