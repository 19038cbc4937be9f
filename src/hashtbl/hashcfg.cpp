// The configuration key indexes: delimited byte-string keys with a block of record data per
// key, on the name-index store. Record-file indexes hold 8 bytes of record information and
// keys of up to 127 bytes; identity-file indexes a 2-byte record number, at most 128 keys.
#include "hashtbl/hashcfg.h"

namespace {

constexpr WORD ALLOC_BLOCK = 16;
constexpr WORD RECORD_INFO_SIZE = 8; // the store's record information, opaque here
constexpr WORD RECORD_NUMBER_SIZE = 2;

// The key length to hand to the store's find, which reads the key within name_length + 1
// bytes. Only a record-file index checks it against its slot; an identity-file index takes any
// length, as its keys are as long as they come, and reads at most its slot.
WORD find_length(HASH_HDL h, WORD name_length) {
    EnterCriticalSection(&cs_object);
    WORD n = h & OBTMSK;
    bool identity = n < hobject_store.type_allocated && hobject_store.control[n].index_stack &&
                    hobject_store.control[n].name_size == CFG_IDENTITY_KEY_SIZE;
    LeaveCriticalSection(&cs_object);
    return identity && name_length >= CFG_IDENTITY_KEY_SIZE ? 0xFFFF : name_length;
}

OBJIDX key_find(HASH_HDL h, const char *key, WORD name_length, void *data) {
    if (!hash_handle_ok(h))
        return NULL_OBJIDX;
    return hobject_find3(h, key, find_length(h, name_length), data);
}

} // namespace

HASH_HDL hash_cfg_setup(BOOL new_header) {
    if (new_header)
        return hobject_type_create_ext2(ALLOC_BLOCK, RECORD_INFO_SIZE, 0xFFFF, CFG_NAME_SIZE,
                                        ONT_STRINGD);
    return hobject_type_create_ext2(ALLOC_BLOCK, RECORD_NUMBER_SIZE, CFG_IDENTITY_KEYS,
                                    CFG_IDENTITY_KEY_SIZE, ONT_STRINGD);
}

void hash_cfg_remove(HASH_HDL handle) {
    if (hash_handle_ok(handle))
        hobject_type_delete(handle);
}

BOOL hash_cfg_insert(HASH_HDL handle, const char *key, WORD, const void *data,
                     NAME_LOC *object_index) {
    OBJIDX slot = NULL_OBJIDX;
    if (hash_handle_ok(handle))
        slot = hobject_create2(handle, key, data);
    if (object_index)
        *object_index = slot;
    return slot != NULL_OBJIDX;
}

BOOL hash_cfg_delete(HASH_HDL handle, const char *key, WORD) {
    return hash_handle_ok(handle) && hobject_delete_by_name(handle, key);
}

BOOL hash_cfg_find(HASH_HDL handle, const char *key, WORD name_length, void *data) {
    return key_find(handle, key, name_length, data) != NULL_OBJIDX;
}

WORD hash_cfg_get(HASH_HDL handle, const char *key, WORD name_length, void *data) {
    return key_find(handle, key, name_length, data);
}

WORD hash_cfg_get_name(HASH_HDL handle, char *name, WORD name_length, WORD object_index) {
    if (!hash_handle_ok(handle))
        return 0;
    WORD size = name_length == 0xFFFF ? name_length : static_cast<WORD>(name_length + 1);
    return hobject_name_get(handle, object_index, name, size);
}

void hash_cfg_write(HASH_HDL handle, NAME_LOC object_index, const void *data, WORD length,
                    BOOL rmw) {
    if (hash_handle_ok(handle))
        hobject_write(handle, object_index, data, length, rmw);
}

BOOL hash_cfg_scan2(HASH_HDL handle, HASHSCAN_WKSPC *wkspc, char *name, WORD name_length,
                    void *data) {
    return hash_walk(handle, wkspc, name, name_length, data);
}

void hash_cfg_dump(HASH_HDL) {}

void hash_cfg_initialize(void *, WORD, DWORD, WORD, DWORD) {}
