// Web sessions: one record per browser login, named by its 16-hex-digit id, carrying the
// account slot and the web API user index the login resolved, its time-out, its last use and
// an administrator's selection of accounts. Sessions idle longer than their time-out are
// refused and deleted. Also the configuration item pools of the record tables.
#pragma once

#include <cstdint>

#include "exec/rws.h"
#include "memory/object.h"
#include "port/wintypes.h"

constexpr WORD WEB_MAX_PAGE_TYPE = 11; // table types 0 to 10
constexpr size_t WEB_SESSION_ID_SIZE = 17;
constexpr WORD WEB_SESSION_BAD_ID = 0xFFFF;  // malformed id, or the account may not
constexpr WORD WEB_SESSION_UNKNOWN = 0xFFFE; // no such session (or it expired)
constexpr size_t WEB_SESSION_NAME_SIZE = 24; // the login's name, as its credential is kept
// Sessions one name may hold at once: a further login drops that name's oldest session.
constexpr WORD WEB_SESSIONS_PER_NAME = 4;

struct WEB_SESSION_OBJECT_TAG {
    WORD account_index;                   // the login's account slot; 0xFFFF none
    char session_id[WEB_SESSION_ID_SIZE]; // also the record's name
    int64_t session_timeout;              // ms; 0 never expires
    BYTE user[2];                         // selected accounts, bit n for account n
    WORD user_index;                      // the login's web API user index; 0 built-in admin,
                                          // 8 none
    DWORD last_use;                       // tick of the login or the last validation or use
    char name[WEB_SESSION_NAME_SIZE];     // the name whose credential the login proved
};

extern OBTHDL web_session_object_type;
extern RW_SEMAPHORE rws_session_pool;
extern OBTHDL web_config_item_object_type[WEB_MAX_PAGE_TYPE];

// What the session store tells the later parts of the web server. Each slot has a default
// that does nothing; the websocket server fills them.
struct web_session_hook_table {
    // A session was deleted (logout, account removed, expired): close what it holds open.
    // Called with the session lock released (the account lock may still be held).
    void (*closed)(const char *session_id);
    // The value of a form variable of a request's variable list into value (size bytes);
    // empty when there is none.
    void (*request_param_one)(const void *form_list, const char *name, char *value, WORD size);
    // Whether a page is open on the session now (its websocket admitted). Called with no
    // session lock held.
    BOOL (*page_open)(const char *session_id);
};
extern web_session_hook_table web_session_hooks;

// Makes the store's lock, its object type and the item pools; once.
void web_session_init();

// A new id (16 lower-case hex digits from the system's strong random source) that no session
// has, into buffer (17 bytes for a whole id). The caller holds rws_session_pool.
void web_create_session_id(char *buffer, WORD buffer_length);
// The refusal of a login whose name holds WEB_SESSIONS_PER_NAME sessions, each with a page
// open on it: the login page says which name and that one page must be logged out of.
extern const char WEB_LOGIN_PAGES_OPEN[];
// Creates a session for a login already checked; its id into id (WEB_SESSION_ID_SIZE bytes).
// Sweeps expired sessions first. A name that holds WEB_SESSIONS_PER_NAME sessions already has
// its oldest without an open page deleted (a page closed, a reload's old session), never one a
// page is open on: with a page open on each, FALSE with WEB_LOGIN_PAGES_OPEN into *refusal.
// FALSE (reported) when the store refuses.
BOOL web_session_create(WORD account_index, WORD user_index, char *id, WORD id_size,
                        const char *name = "", const char **refusal = nullptr);
// Checks name and password (wapi_loginuser_index_retrieve) and creates the session; FALSE when
// the login is refused (its text into *refusal when given).
BOOL web_login_session_create(const char *name, const char *password, char *id, WORD id_size,
                              const char **refusal = nullptr);
// The session of a login that wapi_loginuser_index_retrieve has taken (user_index its result):
// the account of that name, else for the built-in administrator the account of its name in any
// case. FALSE (reported) when the store refuses.
BOOL web_login_session_open(const char *name, int user_index, char *id, WORD id_size,
                            const char **refusal = nullptr);
// Deletes the session of that id (a logout); TRUE when there was one.
BOOL web_session_logout(const char *session_id);
// Writes a session record back under its id; nothing when there is none.
void web_update_session(const WEB_SESSION_OBJECT_TAG *session);
// The session of that id into *session, without renewing it; FALSE when unknown or expired
// (an expired one is deleted).
BOOL web_session_find(const char *session_id, WEB_SESSION_OBJECT_TAG *session);
// Why the session of that id ended, when it was one of the latest to end; null otherwise
// (never made, or the unit started since).
const char *web_session_end_reason(const char *session_id);
// Counts as use of the session (an open websocket, each status period); FALSE when unknown.
BOOL web_session_use(const char *session_id);
// Deletes every session idle longer than its time-out; the number deleted.
WORD web_session_sweep();
// Deletes every session of the login name (its credential changed or was removed), closing
// what they hold open; the number deleted.
WORD web_session_end_name(const char *name);

// Validates the request's "_se" for the table type: the account index; WEB_SESSION_BAD_ID for
// a malformed id or an account that may not use the table type; WEB_SESSION_UNKNOWN when no
// live session has the id. A good one is renewed and its account copied into *account.
WORD web_check_session_valid(WORD table_type, const void *form_list, char *session_id,
                             WORD buffer_length, void *account);
// The same with the id given as text.
WORD web_check_session_id_valid(WORD table_type, const char *id_text, char *session_id,
                                WORD buffer_length, void *account);
// Deletes the account's sessions and takes it out of administrators' selections; 1.
WORD web_delete_session(WORD account_index);
// '0' removes, '1' adds the named account to the session's selection; '9' asks ('1' selected).
char update_get_selected_user(const char *session_id, const char *user_name, char value);
// The rows and index characters of the session's account; 0 and 0 when unknown. 0.
WORD web_get_max_row_index_char(const char *session_id, BYTE *row, WORD *index_char);
void web_update_session_time_all(int64_t timeout);
// One item "%03d%s" (table types 1 and 7) or "%03d%s::%s" into the table type's pool.
void put_one_item_pool(WORD table_type, const char *resource, const char *name, WORD display,
                       WORD *count);
