// The sorted name indexes: every member (routers, router inputs and outputs, signals, status
// devices, clocks, layouts, alarm channels, variables, record codes) is a thin shell over one
// set of operations on the name-index store; the members differ only in slot size, user index
// width and, for record codes, binary keys.
#include "hashtbl/hashtbl.h"

#include <cstring>

namespace {

constexpr WORD ALLOC_BLOCK = 16;

// A buffer of name_length + 1 bytes, without wrapping round.
WORD plus_one(WORD name_length) {
    return name_length == 0xFFFF ? name_length : static_cast<WORD>(name_length + 1);
}

HASH_HDL index_setup(WORD user_size, WORD name_size, BOOL string) {
    return hobject_type_create(ALLOC_BLOCK, user_size, name_size, string);
}

void index_remove(HASH_HDL h) {
    if (hash_handle_ok(h))
        hobject_type_delete(h);
}

BOOL index_insert(HASH_HDL h, const void *name, const void *user, NAME_LOC *object_index) {
    OBJIDX slot = NULL_OBJIDX;
    if (hash_handle_ok(h))
        slot = hobject_create2(h, name, user);
    if (object_index)
        *object_index = slot;
    return slot != NULL_OBJIDX;
}

BOOL index_delete(HASH_HDL h, const void *name) {
    return hash_handle_ok(h) && hobject_delete_by_name(h, name);
}

BOOL index_delete_by_index(HASH_HDL h, WORD *object_index) {
    if (!hash_handle_ok(h) || !object_index)
        return FALSE;
    hobject_delete_by_index(h, *object_index);
    *object_index = NULL_NAME_LOC;
    return TRUE;
}

BOOL index_get_index(HASH_HDL h, const void *name, void *user) {
    return hash_handle_ok(h) && hobject_find2(h, name, user) != NULL_OBJIDX;
}

WORD index_get_name(HASH_HDL h, char *name, WORD name_length, WORD object_index) {
    if (!hash_handle_ok(h))
        return 0;
    return hobject_name_get(h, object_index, name, plus_one(name_length));
}

BOOL index_rename(HASH_HDL h, const void *name, NAME_LOC *object_index) {
    return hash_handle_ok(h) && object_index && hobject_rename(h, *object_index, name);
}

BOOL index_valid(HASH_HDL h, NAME_LOC object_index) {
    return hash_handle_ok(h) && hobject_valid(h, object_index);
}

// A record code as its stored key: its characters, then zero bytes to 4. FALSE (reported) for
// a code that would not fit: it is refused, not cut into another code.
bool zebm_key(const char *name, char (&key)[ZEBM_FNAME_SIZE]) {
    memset(key, 0, sizeof key);
    size_t n = name ? strnlen(name, ZEBM_FNAME_SIZE + 1) : 0;
    if (n > ZEBM_FNAME_SIZE) {
        report_error(ERR_WARNING, "Record code too long");
        return false;
    }
    memcpy(key, name, n);
    return true;
}

} // namespace

// Every operation first makes sure the handle belongs to this store: another store's handle
// or NULL_HASH_HDL is the caller's bug.
bool hash_handle_ok(HASH_HDL handle) {
    if ((handle & ~OBTMSK) != 0x4000) {
        report_error(ERR_FATAL, "");
        return false;
    }
    return true;
}

BOOL hash_walk(HASH_HDL handle, HASHSCAN_WKSPC *wkspc, char *name, WORD name_length, void *data) {
    if (!wkspc)
        return FALSE;
    if (handle != NULL_HASH_HDL) {
        if (!hash_handle_ok(handle))
            return FALSE;
        wkspc->hashtable_index = handle;
        wkspc->current = NULL_NAME_LOC;
    } else if (!hash_handle_ok(wkspc->hashtable_index)) {
        return FALSE;
    }
    return hobject_next3(wkspc->hashtable_index, &wkspc->current, data, name,
                         plus_one(name_length));
}

#define HASH_MEMBER_DEFINE(p, USER, NAME_SIZE)                                                     \
    HASH_HDL hash_##p##_setup() {                                                                  \
        return index_setup(sizeof(USER), NAME_SIZE, TRUE);                                         \
    }                                                                                              \
    void hash_##p##_remove(HASH_HDL handle) {                                                      \
        index_remove(handle);                                                                      \
    }                                                                                              \
    BOOL hash_##p##_insert(HASH_HDL handle, const char *name, USER user_index,                     \
                           NAME_LOC *object_index) {                                               \
        return index_insert(handle, name, &user_index, object_index);                              \
    }                                                                                              \
    BOOL hash_##p##_delete(HASH_HDL handle, const char *name) {                                    \
        return index_delete(handle, name);                                                         \
    }                                                                                              \
    BOOL hash_##p##_delete_by_index(HASH_HDL handle, WORD *object_index) {                         \
        return index_delete_by_index(handle, object_index);                                        \
    }                                                                                              \
    BOOL hash_##p##_get_index(HASH_HDL handle, const char *name, USER *user_index) {               \
        return index_get_index(handle, name, user_index);                                          \
    }                                                                                              \
    WORD hash_##p##_get_name(HASH_HDL handle, char *name, WORD name_length, WORD object_index) {   \
        return index_get_name(handle, name, name_length, object_index);                            \
    }                                                                                              \
    BOOL hash_##p##_rename(HASH_HDL handle, const char *name, USER, NAME_LOC *object_index) {      \
        return index_rename(handle, name, object_index);                                           \
    }                                                                                              \
    void hash_##p##_dump(HASH_HDL) {}                                                              \
    void hash_##p##_initialize(void *, WORD, DWORD, WORD, DWORD) {}

#define HASH_MEMBER_DEFINE_SCAN(p, USER)                                                           \
    BOOL hash_##p##_scan2(HASH_HDL handle, HASHSCAN_WKSPC *wkspc, char *name, WORD name_length,    \
                          USER *user_index) {                                                      \
        return hash_walk(handle, wkspc, name, name_length, user_index);                            \
    }

#define HASH_MEMBER_DEFINE_VALID(p)                                                                \
    BOOL hash_##p##_valid(HASH_HDL handle, NAME_LOC object_index) {                                \
        return index_valid(handle, object_index);                                                  \
    }

HASH_MEMBER_DEFINE(raddr, WORD, ROUTER_ADDR_SIZE)
HASH_MEMBER_DEFINE(router, WORD, ROUTER_NAME_SIZE)
HASH_MEMBER_DEFINE(iname, WORD, IO_NAME_SIZE)
HASH_MEMBER_DEFINE(oname, WORD, IO_NAME_SIZE)
HASH_MEMBER_DEFINE(signal, WORD, SIGNAL_NAME_SIZE)
HASH_MEMBER_DEFINE(sname, DWORD, STATDEV_NAME_SIZE)
HASH_MEMBER_DEFINE(saddr, DWORD, STATDEV_ADDR_SIZE)
HASH_MEMBER_DEFINE(clock, WORD, CLOCK_NAME_SIZE)
HASH_MEMBER_DEFINE(layout, WORD, LAYOUT_NAME_SIZE)
HASH_MEMBER_DEFINE(alm_chnl, WORD, ALMNAMESIZE)
HASH_MEMBER_DEFINE(vap, WORD, VAR_NAME_SIZE)
HASH_MEMBER_DEFINE(vas, WORD, VAR_NAME_SIZE)

HASH_MEMBER_DEFINE_SCAN(alm_chnl, WORD)
HASH_MEMBER_DEFINE_SCAN(iname, WORD)
HASH_MEMBER_DEFINE_SCAN(oname, WORD)
HASH_MEMBER_DEFINE_SCAN(saddr, DWORD)
HASH_MEMBER_DEFINE_SCAN(vap, WORD)
HASH_MEMBER_DEFINE_SCAN(vas, WORD)
HASH_MEMBER_DEFINE_VALID(iname)
HASH_MEMBER_DEFINE_VALID(oname)

WORD hash_saddr_table_dump(HASH_HDL, const char *) {
    return 0;
}

WORD hash_sname_table_dump(HASH_HDL, const char *) {
    return 0;
}

void hash_SDC_initialize(void *, WORD, DWORD, WORD, DWORD) {}
void hash_alm_port_initialize(void *, WORD, DWORD, WORD, DWORD) {}

// ---- record codes ----

HASH_HDL hash_ZEBM_setup() {
    return index_setup(sizeof(ZEBM_USER_INDEX), ZEBM_FNAME_SIZE, FALSE);
}

void hash_ZEBM_remove(HASH_HDL handle) {
    index_remove(handle);
}

BOOL hash_ZEBM_insert(HASH_HDL handle, const char *name, WORD, ZEBM_USER_INDEX user_index,
                      NAME_LOC *object_index) {
    char key[ZEBM_FNAME_SIZE];
    if (!hash_handle_ok(handle) || !zebm_key(name, key)) {
        if (object_index)
            *object_index = NULL_NAME_LOC;
        return FALSE;
    }
    return index_insert(handle, key, &user_index, object_index);
}

BOOL hash_ZEBM_delete(HASH_HDL handle, const char *name, WORD) {
    char key[ZEBM_FNAME_SIZE];
    return hash_handle_ok(handle) && zebm_key(name, key) && index_delete(handle, key);
}

BOOL hash_ZEBM_delete_by_index(HASH_HDL handle, WORD *object_index) {
    return index_delete_by_index(handle, object_index);
}

BOOL hash_ZEBM_get_index(HASH_HDL handle, const char *name, WORD name_length,
                         ZEBM_USER_INDEX *user_index) {
    return hash_handle_ok(handle) &&
           hobject_find3(handle, name, name_length, user_index) != NULL_OBJIDX;
}

WORD hash_ZEBM_get_name(HASH_HDL handle, char *name, WORD name_length, WORD object_index) {
    return index_get_name(handle, name, name_length, object_index);
}

BOOL hash_ZEBM_rename(HASH_HDL handle, const char *name, WORD, ZEBM_USER_INDEX,
                      NAME_LOC *object_index) {
    char key[ZEBM_FNAME_SIZE];
    return hash_handle_ok(handle) && zebm_key(name, key) && index_rename(handle, key, object_index);
}

void hash_ZEBM_dump(HASH_HDL) {}
void hash_ZEBM_initialize(void *, WORD, DWORD, WORD, DWORD) {}
