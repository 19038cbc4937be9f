// The named-object store: the object-store template instantiated with class 1 (type handles
// 0x2000 | n) and the `object_` operations over it. Owns cs_object, which the name-index store
// shares, and the instance's semaphore "object".
#include "memory/object.h"

#include "exec/ets.h"
#include "memory/objfile.h"

CRITICAL_SECTION cs_object;
object_store_t<named_object_config> named_objects;

void object_init() {
    InitializeCriticalSection(&cs_object, 0);
    exec_set_cs_debug_name(&cs_object, __FILE__, __LINE__);
    named_objects.rws_setup("object");
    object_file_registry_init();
}

OBTHDL object_type_create(WORD block_size, WORD object_size, WORD name_size, BOOL string) {
    return named_objects.type_create(block_size, object_size, 0xFFFF, name_size,
                                     string ? ONT_STRINGZ : ONT_BIN, 0);
}

OBTHDL object_type_create_ext(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                              BOOL string) {
    return named_objects.type_create(block_size, object_size, max_object, name_size,
                                     string ? ONT_STRINGZ : ONT_BIN, 0);
}

OBTHDL object_type_create_ext2(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                               OBJ_OPTION object_option) {
    return named_objects.type_create(block_size, object_size, max_object, name_size, object_option,
                                     0);
}

OBTHDL object_type_create_ext3(WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                               OBJ_OPTION object_option, BYTE lock_level) {
    return named_objects.type_create(block_size, object_size, max_object, name_size, object_option,
                                     lock_level);
}

void object_type_delete(OBTHDL type_handle) {
    named_objects.type_delete(type_handle);
}

void object_type_delete2(OBTHDL type_handle) {
    named_objects.type_delete2(type_handle);
}

void object_type_clear(OBTHDL type_handle) {
    named_objects.type_clear(type_handle);
}

BOOL object_type_valid(OBTHDL type_handle, WORD block_size, WORD object_size, WORD name_size,
                       OBJ_OPTION object_option) {
    return named_objects.type_valid(type_handle, block_size, object_size, name_size, object_option);
}

OBJIDX object_create_ext(OBTHDL type_handle, const char *name, WORD *newobj) {
    return named_objects.create_ext(type_handle, name, newobj);
}

OBJIDX object_create(OBTHDL type_handle, const char *name) {
    return named_objects.create_ext(type_handle, name, nullptr);
}

OBJIDX object_create4(OBTHDL type_handle, const char *name, void *ptr, BOOL write, WORD *newobj) {
    return named_objects.create4(type_handle, name, ptr, write, newobj, __LINE__);
}

OBJIDX object_create3(OBTHDL type_handle, const char *name, void *ptr, BOOL write) {
    return named_objects.create4(type_handle, name, ptr, write, nullptr, __LINE__);
}

OBJIDX object_create2(OBTHDL type_handle, const char *name, const void *ptr) {
    // With write set the data is only read from ptr.
    return named_objects.create4(type_handle, name, const_cast<void *>(ptr), TRUE, nullptr,
                                 __LINE__);
}

OBJIDX object_create5(OBTHDL type_handle, const char *name, const char *value, WORD *newobj) {
    return named_objects.create5(type_handle, name, value, newobj, __LINE__);
}

BOOL object_delete_by_name(OBTHDL type_handle, const char *name) {
    return named_objects.delete_by_name(type_handle, name);
}

void object_delete_by_index(OBTHDL type_handle, OBJIDX object_index) {
    named_objects.delete_by_index(type_handle, object_index);
}

BOOL object_rename(OBTHDL type_handle, OBJIDX object_index, const char *name) {
    return named_objects.rename(type_handle, object_index, name);
}

OBJIDX _object_find(OBTHDL h, const void *name, const char *file, int line) {
    return named_objects.find(h, name, 0xFFFF, nullptr, 0xFFFF, object_find_kind::fatal, file,
                              line);
}

OBJIDX _object_find2(OBTHDL h, const void *name, void *ptr, const char *file, int line) {
    return named_objects.find(h, name, 0xFFFF, ptr, 0xFFFF, object_find_kind::find2, file, line);
}

OBJIDX _object_find3(OBTHDL h, const void *name, WORD name_length, void *ptr, const char *file,
                     int line) {
    return named_objects.find(h, name, name_length, ptr, 0xFFFF, object_find_kind::find3, file,
                              line);
}

OBJIDX _object_find4(OBTHDL h, const void *name, WORD name_length, void *ptr, WORD buffer_length,
                     const char *file, int line) {
    // 0xFFFF as a buffer length would mean "unchecked" inside the template; here it is a
    // real size that is large enough for every object.
    return named_objects.find(h, name, name_length, ptr, buffer_length, object_find_kind::find3,
                              file, line);
}

WORD object_name_get(OBTHDL type_handle, OBJIDX object_index, void *name, WORD buffer_length) {
    return named_objects.name_get(type_handle, object_index, name, buffer_length);
}

char *object_name_get2(OBTHDL type_handle, OBJIDX object_index, char **name) {
    return named_objects.name_get2(type_handle, object_index, name);
}

BOOL object_valid(OBTHDL type_handle, OBJIDX object_index) {
    return named_objects.valid(type_handle, object_index);
}

WORD object_count(OBTHDL type_handle) {
    return named_objects.count(type_handle);
}

BOOL object_next3(OBTHDL h, OBJIDX *object_index, void *ptr, void *name, WORD name_length) {
    return named_objects.next3(h, object_index, ptr, name, name_length);
}

BOOL object_next2(OBTHDL h, OBJIDX *object_index, void *ptr) {
    return named_objects.next3(h, object_index, ptr, nullptr, 0);
}

BOOL object_prev3(OBTHDL h, OBJIDX *object_index, void *ptr, void *name, WORD name_length) {
    return named_objects.prev3(h, object_index, ptr, name, name_length);
}

BOOL object_prev2(OBTHDL h, OBJIDX *object_index, void *ptr) {
    return named_objects.prev3(h, object_index, ptr, nullptr, 0);
}

BOOL object_next1(OBTHDL h, OBJIDX *object_index, void *ptr) {
    return named_objects.next1(h, object_index, ptr);
}

BOOL object_scan3(OBTHDL h, OBJIDX *object_index) {
    return named_objects.scan3(h, object_index);
}

BOOL object_scan4(OBTHDL h, OBJIDX *object_index, void *ptr, void *name, WORD name_length) {
    return named_objects.scan4(h, object_index, ptr, name, name_length);
}

BOOL object_sorted_next(OBTHDL h, WORD position, OBJIDX *object_index) {
    return named_objects.sorted_next(h, position, object_index);
}

BOOL object_get_by_index(OBTHDL h, OBJIDX object_index, void *ptr) {
    return named_objects.get_by_index(h, object_index, ptr);
}

void *_object_read(OBTHDL h, OBJIDX object_index, void *ptr, WORD length, BOOL rmw,
                   const char *file, int line) {
    return named_objects.read(h, object_index, ptr, length, rmw, file, line);
}

void _object_write(OBTHDL h, OBJIDX object_index, const void *ptr, WORD length, BOOL rmw,
                   const char *file, int line) {
    named_objects.write(h, object_index, ptr, length, rmw, file, line);
}

void *object_lock(OBTHDL h, OBJIDX object_index) {
    return named_objects.lock(h, object_index);
}

void object_unlock(OBTHDL h) {
    named_objects.unlock(h);
}

void *object_memory_ptr(OBTHDL h, OBJIDX object_index) {
    return named_objects.memory_ptr(h, object_index);
}

void object_memory_dump(BOOL verbose) {
    named_objects.memory_dump(verbose);
}
