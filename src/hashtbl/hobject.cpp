// The name-index store: the object-store template instantiated with class 2 (type handles
// 0x4000 | n) and the `hobject_` operations the name indexes and key indexes are built on.
// Owns the store's type table and its semaphore; cs_object belongs to the named-object store.
#include "hashtbl/hobject.h"

#include "exec/ets.h"

object_store_t<name_index_config> hobject_store;

void hobject_init() {
    // The section is shared with the named objects; made here only when they have not made
    // it, so that nothing holding the first one is left with a stale handle.
    if (cs_object == 0) {
        InitializeCriticalSection(&cs_object, 0);
        exec_set_cs_debug_name(&cs_object, __FILE__, __LINE__);
    }
    hobject_store.rws_setup("object");
}

OBTHDL hobject_type_create(WORD block_size, WORD object_size, WORD name_size, BOOL string) {
    return hobject_store.type_create(block_size, object_size, 0xFFFF, name_size,
                                     string ? ONT_STRINGZ : ONT_BIN, 0);
}

OBTHDL hobject_type_create_ext2(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                                OBJ_OPTION object_option) {
    // No per-type semaphores in this store.
    return hobject_store.type_create(block_size, object_size, max_object, name_size,
                                     object_option & ~OOPT_LOCK, 0);
}

void hobject_type_delete(OBTHDL type_handle) {
    hobject_store.type_delete(type_handle);
}

OBJIDX hobject_create2(OBTHDL type_handle, const void *name, const void *ptr) {
    return hobject_store.create4(type_handle, static_cast<const char *>(name),
                                 const_cast<void *>(ptr), TRUE, nullptr, __LINE__);
}

BOOL hobject_delete_by_name(OBTHDL type_handle, const void *name) {
    return hobject_store.delete_by_name(type_handle, static_cast<const char *>(name));
}

void hobject_delete_by_index(OBTHDL type_handle, OBJIDX object_index) {
    hobject_store.delete_by_index(type_handle, object_index);
}

BOOL hobject_rename(OBTHDL type_handle, OBJIDX object_index, const void *name) {
    return hobject_store.rename(type_handle, object_index, static_cast<const char *>(name));
}

OBJIDX _hobject_find2(OBTHDL h, const void *name, void *ptr, const char *file, int line) {
    return hobject_store.find(h, name, 0xFFFF, ptr, 0xFFFF, object_find_kind::find2, file, line);
}

OBJIDX _hobject_find3(OBTHDL h, const void *name, WORD name_length, void *ptr, const char *file,
                      int line) {
    return hobject_store.find(h, name, name_length, ptr, 0xFFFF, object_find_kind::find3, file,
                              line);
}

WORD hobject_name_get(OBTHDL type_handle, OBJIDX object_index, void *name, WORD buffer_length) {
    return hobject_store.name_get(type_handle, object_index, name, buffer_length);
}

void _hobject_write(OBTHDL h, OBJIDX object_index, const void *ptr, WORD length, BOOL rmw,
                    const char *file, int line) {
    hobject_store.write(h, object_index, ptr, length, rmw, file, line);
}

BOOL hobject_next3(OBTHDL h, OBJIDX *object_index, void *ptr, void *name, WORD name_length) {
    return hobject_store.next3(h, object_index, ptr, name, name_length);
}

BOOL hobject_valid(OBTHDL type_handle, OBJIDX object_index) {
    return hobject_store.valid(type_handle, object_index);
}

void hobject_memory_dump(BOOL verbose) {
    hobject_store.memory_dump(verbose);
}
