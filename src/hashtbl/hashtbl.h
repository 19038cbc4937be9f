// Sorted name indexes: each maps a name (a text, or a short binary key for record codes) to a
// user index in its owner's table, as one type of the name-index store. One family of modules,
// the same operations under each member's prefix (hash_iname_, hash_router_ ...), found by
// binary search; names compare whole and a name that does not fit its slot is refused.
#pragma once

#include "hashtbl/hobject.h"
#include "memory/array.h"

typedef WORD HASH_HDL; // the index's type handle in the name-index store
constexpr HASH_HDL NULL_HASH_HDL = 0xFFFF;
typedef MEMIDX NAME_LOC; // a name's entry index, stable while the entry exists; 0xFFFF none
constexpr NAME_LOC NULL_NAME_LOC = 0xFFFF;
typedef WORD ZEBM_USER_INDEX;

// A creation-order walk held by the caller.
struct HASHSCAN_WKSPC {
    HASH_HDL hashtable_index;
    NAME_LOC current;
};

// Name slots, terminator counted: the longest name is one less.
constexpr WORD ROUTER_ADDR_SIZE = 19;
constexpr WORD ROUTER_NAME_SIZE = 21;
constexpr WORD IO_NAME_SIZE = 81;
constexpr WORD SIGNAL_NAME_SIZE = 41;
constexpr WORD STATDEV_NAME_SIZE = 28;
constexpr WORD STATDEV_ADDR_SIZE = 29;
constexpr WORD CLOCK_NAME_SIZE = 27;
constexpr WORD LAYOUT_NAME_SIZE = 21;
constexpr WORD ALMNAMESIZE = 11;
constexpr WORD VAR_NAME_SIZE = 27;
constexpr WORD ZEBM_FNAME_SIZE = 4; // record codes: a binary key of 4 bytes

// The operations of one member, told on hash_iname_:
//   _setup        a new empty index; always a valid handle (creation failures stop the program)
//   _remove       deletes the index with its entries; its handle may come back from a _setup
//   _insert       adds name with its user index; a present name keeps its entry and creation
//                 place and takes the new user index. FALSE, *object_index 0xFFFF, nothing
//                 changed, when the index is full or the name does not fit its slot.
//   _delete       removes the entry of name; TRUE when it was present
//   _delete_by_index  removes the entry at *object_index (which must be in use), sets it 0xFFFF
//   _get_index    TRUE and *user_index (when not null) for a name present as a whole;
//                 *user_index is left alone otherwise. Case-sensitive.
//   _get_name     copies the entry's name into a buffer of name_length + 1 bytes; the count
//                 copied; a buffer below the slot is reported and the copy cut to fit
//   _rename       gives the entry at *object_index a new name, keeping its entry index, user
//                 index and creation place; FALSE when the name does not fit
//   _dump, _initialize  do nothing (hooks of the debug dumps and the memory table)
// Every operation stops the program for a handle outside 0x4000 to 0x5FFF.
#define HASH_MEMBER_DECLARE(p, USER)                                                               \
    HASH_HDL hash_##p##_setup();                                                                   \
    void hash_##p##_remove(HASH_HDL handle);                                                       \
    BOOL hash_##p##_insert(HASH_HDL handle, const char *name, USER user_index,                     \
                           NAME_LOC *object_index);                                                \
    BOOL hash_##p##_delete(HASH_HDL handle, const char *name);                                     \
    BOOL hash_##p##_delete_by_index(HASH_HDL handle, WORD *object_index);                          \
    BOOL hash_##p##_get_index(HASH_HDL handle, const char *name, USER *user_index);                \
    WORD hash_##p##_get_name(HASH_HDL handle, char *name, WORD name_length, WORD object_index);    \
    BOOL hash_##p##_rename(HASH_HDL handle, const char *name, USER user_index,                     \
                           NAME_LOC *object_index);                                                \
    void hash_##p##_dump(HASH_HDL handle);                                                         \
    void hash_##p##_initialize(void *ptr, WORD old_count, DWORD old_size, WORD new_count,          \
                               DWORD new_size)

// The creation-order walk: a handle other than 0xFFFF starts it in wkspc and gives the first
// entry, 0xFFFF gives the next; each step copies the user index and, when name is not null,
// the first min(name_length + 1, slot) bytes of the name slot. FALSE when empty or past the end
// (and when the current entry was removed meanwhile).
#define HASH_MEMBER_DECLARE_SCAN(p, USER)                                                          \
    BOOL hash_##p##_scan2(HASH_HDL handle, HASHSCAN_WKSPC *wkspc, char *name, WORD name_length,    \
                          USER *user_index)

// FALSE for 0xFFFF; else TRUE when the entry index is allocated and in use.
#define HASH_MEMBER_DECLARE_VALID(p) BOOL hash_##p##_valid(HASH_HDL handle, NAME_LOC object_index)

HASH_MEMBER_DECLARE(raddr, WORD);    // router address → router index
HASH_MEMBER_DECLARE(router, WORD);   // router name → router index
HASH_MEMBER_DECLARE(iname, WORD);    // router input name → input index
HASH_MEMBER_DECLARE(oname, WORD);    // router output name → output index
HASH_MEMBER_DECLARE(signal, WORD);   // signal name → signal index
HASH_MEMBER_DECLARE(sname, DWORD);   // status-device name → status-device index
HASH_MEMBER_DECLARE(saddr, DWORD);   // status-device address → status-device index
HASH_MEMBER_DECLARE(clock, WORD);    // clock name → clock index
HASH_MEMBER_DECLARE(layout, WORD);   // multiviewer layout name → layout number
HASH_MEMBER_DECLARE(alm_chnl, WORD); // alarm channel name → channel index
HASH_MEMBER_DECLARE(vap, WORD);      // global variable name → variable index
HASH_MEMBER_DECLARE(vas, WORD);      // variable name in one name space → variable index

HASH_MEMBER_DECLARE_SCAN(alm_chnl, WORD);
HASH_MEMBER_DECLARE_SCAN(iname, WORD);
HASH_MEMBER_DECLARE_SCAN(oname, WORD);
HASH_MEMBER_DECLARE_SCAN(saddr, DWORD);
HASH_MEMBER_DECLARE_SCAN(vap, WORD);
HASH_MEMBER_DECLARE_SCAN(vas, WORD);
HASH_MEMBER_DECLARE_VALID(iname);
HASH_MEMBER_DECLARE_VALID(oname);

// Hooks of the status-device start-up: do nothing, return 0.
WORD hash_saddr_table_dump(HASH_HDL handle, const char *str);
WORD hash_sname_table_dump(HASH_HDL handle, const char *str);

// Memory-table hooks of two index kinds that are never created.
void hash_SDC_initialize(void *ptr, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size);
void hash_alm_port_initialize(void *ptr, WORD old_count, DWORD old_size, WORD new_count,
                              DWORD new_size);

// The four operations of the WORD members that share one signature, for tables of them.
typedef BOOL (*HASH_DELETE_BY_INDEX_FNC)(HASH_HDL handle, WORD *object_index);
typedef BOOL (*HASH_GET_INDEX_FNC)(HASH_HDL handle, const char *name, WORD *user_index);
typedef BOOL (*HASH_INSERT_FNC)(HASH_HDL handle, const char *name, WORD user_index,
                                NAME_LOC *object_index);
typedef WORD (*HASH_GET_NAME_FNC)(HASH_HDL handle, char *name, WORD name_length, WORD object_index);

// Shared by the family's modules: FALSE after a fatal report for a handle outside the
// name-index store (0x4000 to 0x5FFF); the creation-order walk of the _scan2 operations, whose
// data pointer receives the entry's whole data.
bool hash_handle_ok(HASH_HDL handle);
BOOL hash_walk(HASH_HDL handle, HASHSCAN_WKSPC *wkspc, char *name, WORD name_length, void *data);

// The record-code index: codes of two or three letters stored in 4-byte binary keys padded
// with zero bytes. Insert, delete and rename take the code as a text (name_length unused) and
// refuse one of more than 4 characters. get_index compares only the first name_length bytes
// (at most 4), so it finds a stored code that begins with them: which one, when several do,
// is the one the binary search meets first; callers check the found code's length.
HASH_HDL hash_ZEBM_setup();
void hash_ZEBM_remove(HASH_HDL handle);
BOOL hash_ZEBM_insert(HASH_HDL handle, const char *name, WORD name_length,
                      ZEBM_USER_INDEX user_index, NAME_LOC *object_index);
BOOL hash_ZEBM_delete(HASH_HDL handle, const char *name, WORD name_length);
BOOL hash_ZEBM_delete_by_index(HASH_HDL handle, WORD *object_index);
BOOL hash_ZEBM_get_index(HASH_HDL handle, const char *name, WORD name_length,
                         ZEBM_USER_INDEX *user_index);
WORD hash_ZEBM_get_name(HASH_HDL handle, char *name, WORD name_length, WORD object_index);
BOOL hash_ZEBM_rename(HASH_HDL handle, const char *name, WORD name_length,
                      ZEBM_USER_INDEX user_index, NAME_LOC *object_index);
void hash_ZEBM_dump(HASH_HDL handle);
void hash_ZEBM_initialize(void *ptr, WORD old_count, DWORD old_size, WORD new_count,
                          DWORD new_size);
