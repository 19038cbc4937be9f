// Non-volatile object files: the file-name registry, storing one object's record in place,
// rebuilding a file whose header no longer fits its type, and reading the records back.
#include "memory/objfile.h"

OBTHDL file_database_handle = NULL_OBTHDL;
OBTHDL file_name_lookup_handle = NULL_OBTHDL;

void object_file_registry_init() {
    file_database_handle = object_type_create(4, sizeof(OBTHDL), OBJECT_FILENAME_SIZE, TRUE);
    file_name_lookup_handle = object_type_create(4, OBJECT_FILENAME_SIZE, sizeof(OBTHDL), FALSE);
}
