// Web accounts: the 16 "NP" accounts with their level, access bytes, show-all flags and table
// layout, the session time-out and the names of the 8 web sub-folders, all kept as "NP"
// records user_0 to user_24. Owns the account table and its lock "webuacc" (0x7D).
#pragma once

#include <atomic>
#include <cstdint>

#include "exec/rws.h"
#include "port/win32.h"
#include "port/wintypes.h"

constexpr WORD WEB_MAX_USER = 16;
constexpr WORD WEB_MAX_SUB_DIR = 8;
constexpr WORD WEB_NO_ACCOUNT = 0xFFFF;
constexpr int64_t DEFAULT_SESSION_TIMEOUT = 1800000; // 30 minutes
constexpr WORD NP_BODY_MAX = 95;
constexpr WORD NP_KEY_MAX = 8;
constexpr WORD NP_NAME_MAX = 20;
constexpr WORD NP_ACCESS_MAX = 6;
constexpr WORD NP_KEY_TIMEOUT = 16; // user_16: the session time-out in minutes
constexpr WORD NP_KEY_SUB_DIR = 17; // user_17 to user_24: the web sub-folders
constexpr WORD NP_KEY_LAST = 24;

constexpr char ACCESS_TYPE_NONE = '0';
constexpr char ACCESS_TYPE_ALL = '1';
constexpr char ACCESS_TYPE_SELECT = '2';

// One account. `password` stays empty: passwords are credentials (web/wcredential.h).
struct WEB_ACCOUNT_OBJECT_TAG {
    char name[NP_NAME_MAX + 1]; // empty: a free slot
    char password[NP_NAME_MAX + 1];
    char level;                   // '0' administrator, '1' user, '2' restricted, NUL none
    char account_page_type[2][7]; // row 0 administrator, row 1 user access bytes
    char show_all[7];
    WORD column[9];
    BYTE row;
    WORD index_char;
};

extern WEB_ACCOUNT_OBJECT_TAG web_account[WEB_MAX_USER];
extern std::atomic<int64_t> web_session_timeout; // ms; 0: sessions never expire
extern char web_sub_dir_name[WEB_MAX_SUB_DIR][NP_NAME_MAX + 1];
extern const WORD default_col_select[9];
extern const WORD clear_col_select[9];
extern RW_SEMAPHORE rws_user_account;
extern CRITICAL_SECTION cs_web_sub_dir;
extern BOOL web_cfg_resetup_flag;

// Makes the account lock, the session store and the item pools; once.
void web_core_init();

// The "NP" record handlers.
BOOL web_user_name_pass(char *message_buffer, WORD *message_length, WORD content_length,
                        WORD message_source, WORD message_priority);
void web_user_name_pass_remove(const char *name, char *message_buffer, WORD buffer_length);

// Fills the table from the stored records, or makes the default administrator (end of load).
void web_account_init();
// A web sub-folder's "NP" record for account user_idx: takes its layout when the names match.
WORD web_update_user(WORD user_idx, const char *message, WORD length);

// Stores the account as record user_<index> (MSRC_HTTP); 1.
WORD _web_account_add_update(WORD index, const WEB_ACCOUNT_OBJECT_TAG *account, const char *cfile,
                             int line);
#define web_account_add_update(i, a) _web_account_add_update(i, a, __FILE__, __LINE__)
// Stores the cleared record user_<index>; the table is not changed. 1.
WORD web_account_delete(WORD index);
// The index of the account of exactly that name; WEB_NO_ACCOUNT (also for an empty name).
WORD web_check_user_name(const char *name);
// Looks up account->name; copies the account in and gives its index, or clears it (0xFFFF).
WORD web_account_info(WEB_ACCOUNT_OBJECT_TAG *account);
// Reads stored record user_<index> into *account; 0 when there is none.
WORD web_read_account_info(WORD index, WEB_ACCOUNT_OBJECT_TAG *account);
void web_account_copy(WEB_ACCOUNT_OBJECT_TAG *destination, const WEB_ACCOUNT_OBJECT_TAG *source);
// Mark 0: one item per account into the item pool of the table type; 1: counts administrators.
WORD web_get_admin_user(WORD table_type, BYTE mark);
// The session's account into *account: 1; 0 for an unknown session or one without an account.
WORD web_get_account(const char *session_id, WEB_ACCOUNT_OBJECT_TAG *account);
// Appends the 21 trailing bytes of a record; 21.
WORD web_append_new_item(char *buffer, const WORD *column, BYTE row, WORD index_char);
// A copy of account `index` (a cleared one for a free or bad index); TRUE when the slot is used.
BOOL web_account_get(WORD index, WEB_ACCOUNT_OBJECT_TAG *account);
