// The web API's user table as far as the web core needs it: the user object type, the user
// index bitmap and its lock, made once by wapi_init, and the pure lookups of a user by name.
// Users are defined elsewhere ("UD" and "~UDef" records); nothing here creates one.
#pragma once

#include "memory/object.h"
#include "port/win32.h"
#include "port/wintypes.h"

constexpr WORD WAPI_MAX_USER = 8;      // user indexes 0 to 7; 8 means none
constexpr WORD WAPI_NO_USER_INDEX = 8; // no web API user
constexpr size_t WAPI_USERNAME_SIZE = 24;
constexpr size_t WAPI_PRIVILEGE_SIZE = 12;

// One web API user (object name: the user name). Passwords live in the credential store.
struct WAPI_USER {
    WORD index; // 2 to 7; 0 none, 8 none free
    char password[WAPI_USERNAME_SIZE];
    char privilege[WAPI_PRIVILEGE_SIZE]; // "Admin" or "User", any case
};

extern OBTHDL wapi_user_object_type;
extern BYTE wapi_user_index_bitmap;
extern OBJIDX wapi_user_object_list[WAPI_MAX_USER];
extern CRITICAL_SECTION cs_user_index;

// Makes the user index lock, the user object type and the index table (indexes 0 and 1
// reserved) and the transmit rings' lock; once, later calls do nothing.
void wapi_init();
// The user of that exact name into *user (when given); FALSE when there is none.
BOOL wapi_user_find(const char *name, WAPI_USER *user);
// TRUE when some user holds the privilege "Admin".
BOOL wapi_user_admin_exists();
// The user index of a name, never creating anyone: the user's index; 0 for a missing user
// (for "admin" in any case, the built-in administrator's index, also 0).
WORD wapi_user_index_retrieve(const char *name);
