// Object-file read-back: the input as a router's crosspoint file ("%s.XPT", the sizes the
// crosspoint store registers) read back record by record into a type emptied before and after,
// as start-up reads it; the records are then read from the type like the store does.
#include <cstring>
#include <string>

#include "exec/rws.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "memory/object.h"
#include "memory/objfile.h"
#include "memory/pgmmem.h"

namespace {

constexpr WORD BLOCK = 16, OBJECT = 82, NAME = 85;
constexpr const char *FILE_NAME = "FUZZ.XPT";

OBTHDL start() {
    static OBTHDL handle = [] {
        rws_module_init();
        zeb_fuzz::start_cfg();
        if (!pgm_memory_init())
            abort();
        object_init();
        OBTHDL h = NULL_OBTHDL;
        if (!object_type_file_register(&h, FILE_NAME, BLOCK, OBJECT, NAME))
            abort();
        return h;
    }();
    return handle;
}

} // namespace

int fuzz_objfile(const uint8_t *data, size_t size) {
    OBTHDL handle = start();
    static const std::string path = zeb_fuzz::unit_path(FILE_NAME);
    zeb_fuzz::write_file(path, data, size);
    zeb_fuzz::input_begin();
    object_type_clear(handle);
    FILE *fp = nullptr;
    OBJIDX index = NULL_OBJIDX;
    char name[NAME];
    char object[OBJECT];
    OBTHDL h = handle;
    // Every call visits one position: a file can hold no more than the type's positions.
    for (DWORD guard = 0; guard <= 0xFFFF; guard++) {
        if (!object_type_retrieve(&h, nullptr, &fp, &index, name, sizeof name, object,
                                  sizeof object))
            break;
        if (name[0] && strnlen(name, sizeof name) == sizeof name)
            abort(); // a restored name always ends inside its field
    }
    if (fp)
        abort(); // the reader closes the file after its last record
    // What the store does next: every restored object read out by its slot.
    for (OBJIDX i = 0; object_scan3(h, &i); i++) {
        char restored[NAME];
        object_name_get(h, i, restored, sizeof restored);
    }
    object_type_clear(handle);
    zeb_fuzz::input_end();
    return 0;
}
