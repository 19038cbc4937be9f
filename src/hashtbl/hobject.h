// The name-index store: the object-store template's second instance (type handles 0x4000 | n),
// on which every sorted name index and configuration key index is one type. It shares the
// critical section cs_object with the named-object store and has no object files, no per-type
// locks and no per-object lock operations.
#pragma once

#include "memory/object.h"

struct name_index_config : object_store_config_base {
    static constexpr WORD klass = 2;
    static constexpr const char *prefix = "hobject";
    static CRITICAL_SECTION *cs() { return &cs_object; }
};
// The store; its instance semaphore is the store's "object" semaphore (hobject_rws), taken only
// by data writes.
extern object_store_t<name_index_config> hobject_store;

// Once at start-up, after object_init: makes sure cs_object exists (one section serves both
// stores) and sets up the store's semaphore.
void hobject_init();

OBTHDL hobject_type_create(WORD block_size, WORD object_size, WORD name_size, BOOL string);
OBTHDL hobject_type_create_ext2(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                                OBJ_OPTION object_option);
void hobject_type_delete(OBTHDL type_handle);

// Find or create, then set the data from ptr (zeroes for null); NULL_OBJIDX when the type is
// full or the name does not fit.
OBJIDX hobject_create2(OBTHDL type_handle, const void *name, const void *ptr);
BOOL hobject_delete_by_name(OBTHDL type_handle, const void *name);
void hobject_delete_by_index(OBTHDL type_handle, OBJIDX object_index);
// FALSE, nothing changed, when the slot is not in use or the name does not fit.
BOOL hobject_rename(OBTHDL type_handle, OBJIDX object_index, const void *name);

OBJIDX _hobject_find2(OBTHDL h, const void *name, void *ptr, const char *file, int line);
OBJIDX _hobject_find3(OBTHDL h, const void *name, WORD name_length, void *ptr, const char *file,
                      int line);
#define hobject_find2(h, name, ptr) _hobject_find2(h, name, ptr, __FILE__, __LINE__)
#define hobject_find3(h, name, len, ptr) _hobject_find3(h, name, len, ptr, __FILE__, __LINE__)

WORD hobject_name_get(OBTHDL type_handle, OBJIDX object_index, void *name, WORD buffer_length);
void _hobject_write(OBTHDL h, OBJIDX object_index, const void *ptr, WORD length, BOOL rmw,
                    const char *file, int line);
#define hobject_write(h, i, p, l, r) _hobject_write(h, i, p, l, r, __FILE__, __LINE__)
BOOL hobject_next3(OBTHDL h, OBJIDX *object_index, void *ptr, void *name, WORD name_length);
BOOL hobject_valid(OBTHDL type_handle, OBJIDX object_index);
void hobject_memory_dump(BOOL verbose);
