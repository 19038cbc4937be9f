// The web API's user table: the user object type, the user index bitmap and its lock, made once
// by wapi_init; the lookups of a user by name or index; the index allocator; the built-in
// administrator. Users are defined by "UD" requests and "~UDef" records (web/api/wapi_user.h);
// no lookup here ever creates one.
#pragma once

#include "memory/object.h"
#include "port/win32.h"
#include "port/wintypes.h"

constexpr WORD WAPI_MAX_USER = 8;      // user indexes 0 to 7; 8 means none
constexpr WORD WAPI_NO_USER_INDEX = 8; // no web API user
constexpr size_t WAPI_USERNAME_SIZE = 24;
constexpr size_t WAPI_PRIVILEGE_SIZE = 12;
// The object index that stands for the built-in administrator, which has no user object.
constexpr OBJIDX WAPI_BUILTIN_ADMIN_OBJECT = 0xFFFE;

// One web API user (object name: the user name). Passwords live in the credential store.
struct WAPI_USER {
    WORD index;                          // 2 to 7; 0 none, 8 none free
    char privilege[WAPI_PRIVILEGE_SIZE]; // "Admin" or "User", any case
};

extern OBTHDL wapi_user_object_type;
extern BYTE wapi_user_index_bitmap;
extern OBJIDX wapi_user_object_list[WAPI_MAX_USER];
extern CRITICAL_SECTION cs_user_index;

// Makes the user index lock, the user object type and the index table (indexes 0 and 1
// reserved), the object types of the private records and copies, and the transmit rings' lock;
// once, later calls do nothing.
void wapi_init();
// The user of that exact name into *user (when given); FALSE when there is none.
BOOL wapi_user_find(const char *name, WAPI_USER *user);
// TRUE when some user holds the privilege "Admin".
BOOL wapi_user_admin_exists();
// The user index of a name, never creating anyone: the user's index; 0 for a missing user
// (for "admin" in any case, the built-in administrator's index, also 0).
WORD wapi_user_index_retrieve(const char *name);
// The user object of a name: its object index, WAPI_BUILTIN_ADMIN_OBJECT for the built-in
// administrator while it stands, NULL_OBJIDX for anyone else.
OBJIDX wapi_user_object_index(const char *name);

// ---- The index allocator (under cs_user_index) ----
// The lowest free user index, or 8 when none is free; takes nothing.
WORD wapi_user_index_available();
// Takes a given index: TRUE when it was free. 0, 8 and above, or a taken index: FALSE (warned).
BOOL wapi_user_index_add(WORD index);
// Frees an index (0 is warned, 8 and above are ignored).
void wapi_user_index_delete(WORD index);
// Creates a new user of that name and privilege with the next free index (8 when none):
// TRUE only when the user was new; its object and index through the pointers when given.
BOOL wapi_user_index_create(const char *name, const char *privilege, OBJIDX *object, WORD *index);
// Deletes the user object and frees its index.
void wapi_user_index_remove(OBJIDX object);

// The name of the user that holds index into buffer; its length, 0 when none holds it.
WORD wapi_user_name_retrieve(WORD index, char *buffer, WORD size);
// TRUE when the user exists and, with admin set, holds "Admin" (the built-in administrator
// included).
BOOL wapi_user_validate(const char *name, BOOL admin);
// TRUE when the named user holds "Admin" (the built-in administrator included).
BOOL wapi_user_privilege(const char *name);
// TRUE when the user of that object (or WAPI_BUILTIN_ADMIN_OBJECT while the built-in stands)
// holds "Admin".
BOOL wapi_user_privilege2(WORD user_object_index);

// ---- The built-in administrator ----
// It stands while no web API user holds "Admin": it has no user object, its index is 0 and it
// logs in with its own credential or the setting w_default_admin_pass (web/wcredential.h).
// Defining an administrator sets it aside; without any, it stands again.
// After the configuration is loaded: reports whether it stands.
void wapi_user_default_setup();
// TRUE when name is the built-in administrator's (any case) and no web API user has it.
BOOL wapi_builtin_admin(const char *name);
