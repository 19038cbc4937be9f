// Non-volatile object files: a registry that binds file names to named-object types, and the
// store and read-back of one object as a fixed-size record at the position of its slot, with
// a CRC-16 on the header and on every record.
#pragma once

#include <cstdio>

#include "memory/object.h"

// File names of at most 24 characters: a router name of 20 and ".XPT", so that routers alike in
// their first characters keep files of their own.
constexpr WORD OBJECT_FILENAME_SIZE = 25;
constexpr WORD OBJECT_FILE_HEADER_SIZE = 24;

// The file header as it lies in the file (little-endian fields).
struct OBJECT_FILE_HEADER {
    char filetype[8]; // "OBJECT" and two zero bytes
    WORD version;     // 1
    WORD block_size;
    WORD object_size;
    WORD name_size; // the type's name-field size
    OBJ_OPTION object_option;
    WORD used; // records read back at start-up
    WORD header_crc;
};
static_assert(sizeof(OBJECT_FILE_HEADER) == OBJECT_FILE_HEADER_SIZE);

// The registry's two types: file name to type, and type to file name.
extern OBTHDL file_database_handle;
extern OBTHDL file_name_lookup_handle;

// Creates the registry's types; object_init calls it before any other type exists.
void object_file_registry_init();

// Binds filename to a type: the registered one, else a new text-named type of these sizes.
// FALSE (and nothing registered) for a file name that is empty, longer than 24 characters,
// or holds '/', ".." or a control character.
BOOL object_type_file_register(OBTHDL *object_type_handle, const char *filename, WORD block_size,
                               WORD object_size, WORD name_size);
// Registers a file found on disk with the sizes of its header; FALSE when it cannot be read
// or its header is wrong.
BOOL object_types_register(OBTHDL *object_type_handle, const char *filename);
// Lists the files matching filespec: *find_index negative starts, then the next; FALSE at
// the end (the listing is then closed).
BOOL object_file_find(const char *filespec, char *filename, WORD filename_length, long *find_index);
// The registered file name of a type (filename_length at least OBJECT_FILENAME_SIZE).
BOOL object_file_get_name(OBTHDL object_type_handle, char *filename, WORD filename_length);
// Stores one object into its file. TRUE when the object was found or created and its record
// written; FALSE when it does not exist (create 0), the type is full, storing is switched
// off, or the file could not be written (reported).
BOOL object_store(OBTHDL *object_type_handle, OBJIDX index, const char *filename,
                  const char *record_name, WORD name_size, const void *object, WORD object_size,
                  BOOL create);
// Reads back the record at *index into its slot and advances *index. TRUE while there was a
// record position to visit; the caller loops until FALSE. *fp holds the open file between
// calls (null at the start and again after the last). name and object receive the record
// restored; a position that restored nothing (never stored, damaged or mis-sized: reported)
// leaves both zero-filled, so an empty name means there is nothing to apply.
BOOL object_type_retrieve(OBTHDL *object_type_handle, const char *filename, FILE **fp,
                          OBJIDX *index, char *name, WORD name_size, void *object,
                          WORD object_size);
