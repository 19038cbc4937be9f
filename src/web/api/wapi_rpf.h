// The record permission files: one compressed bitmap file per user, record type name, record
// type and kind below the permission folder, and the fixed pool of work blocks.
#pragma once

#include <cstdint>

#include "port/wintypes.h"

constexpr DWORD WAPI_RPF_BLOCK_SIZE = 16384; // one work block
constexpr WORD WAPI_RPF_BLOCKS = 32;         // the pool
// Work blocks a file write borrows at once (bucket list, control and literal stream); a read
// borrows two. Bitmaps never hold these last blocks, so a write always finds its work areas.
constexpr WORD WAPI_RPF_WORK_BLOCKS = 3;
constexpr WORD WAPI_RPF_BITMAP_BLOCKS = WAPI_RPF_BLOCKS - WAPI_RPF_WORK_BLOCKS;
constexpr size_t WAPI_RPF_HEADER_SIZE = 22;
constexpr WORD WAPI_RPF_VERSION = 1;
constexpr size_t WAPI_RPF_PATH_MAX = 120; // a path with its NUL, as a write job carries it
constexpr size_t WAPI_RECORD_TYPE_NAME_MAX = 15;
constexpr WORD WAPI_RPF_MESSAGE_TYPES = 6;
// The record types that have permission files, in the order they are loaded.
extern const WORD wapi_message_type_list[WAPI_RPF_MESSAGE_TYPES];

// Compression bucket: one run of the source.
enum : BYTE { RIDLE = 0, RTBD = 1, RP = 2, NR = 3 };
struct BUCKET {
    int32_t start;
    int32_t length;
    BYTE repeating; // RIDLE, RTBD, RP or NR
    BYTE type;      // the repeated byte value
};

// Makes the permission folder when it is missing.
void wapi_record_permission_directory_setup();
// Makes every missing folder of the full path path, by name (the process's working folder is
// never changed); FALSE, reported, when one cannot be made or is not a folder.
BOOL wapi_directory_setup(const char *path);
// Removes every permission file; the folders stay.
void wapi_rpf_clear();
// Removes every permission file of one user index (a removed user's); the folders stay.
void wapi_rpf_user_clear(WORD user_index);

// ---- Work blocks ----

// Fills the stack of free blocks and makes its lock; once.
void wapi_rpf_wksp_init();
// One zeroed block of the pool, or null when every block is taken. A size above a block is
// the caller's error (fatal report).
BYTE *wapi_rpf_wksp_alloc(DWORD size);
void wapi_rpf_wksp_free(BYTE *block);
// Blocks not taken.
WORD wapi_rpf_wksp_available();
// The largest record count whose file write work areas fit in one block each.
WORD wapi_rpf_index_count_max();

// ---- Compression ----

// Compresses length bytes of source into a control and a literal stream; *control_length and
// *literal_length give the capacities in and the bytes written out. buckets holds at least
// length + 1 entries. FALSE when a stream does not fit.
BOOL wapi_rpf_compress(BUCKET *buckets, BYTE *control, DWORD *control_length, BYTE *literal,
                       DWORD *literal_length, const BYTE *source, DWORD length);
// Expands the two streams into destination; the bytes written, 0 when the streams are not
// sound or do not fit capacity.
DWORD wapi_rpf_expand(BYTE *destination, DWORD capacity, const BYTE *control, DWORD control_length,
                      const BYTE *literal, DWORD literal_length);

// ---- Files ----

// The file's path into path (size bytes); with create_folder its folder is made first, with
// check_file the file must exist. The path's length, or 0 (unknown record type, bad record
// type name, no folder, no file, no room).
WORD wapi_record_permission_file_path_and_name(char *path, WORD size, WORD user_index,
                                               const char *record_type_name, WORD mtype, BOOL admin,
                                               BOOL create_folder, BOOL check_file);
// Asks the configuration buffer task to write the file of that bitmap at path; FALSE when
// there is no such bitmap or the job could not be queued.
BOOL wapi_record_permission_file_write(const char *path, WORD user_index,
                                       const char *record_type_name, WORD mtype, BOOL admin);
// Compresses and writes one file (through a temporary file and a rename); FALSE, reported,
// when nothing was written.
BOOL wapi_record_permission_file_write_execute2(const char *path, WORD start_index,
                                                WORD index_count, const BYTE *bitmap);
// TRUE when the file exists and its header is sound (name, version 1, header CRC); gives its
// start index and count.
BOOL wapi_record_permission_file_header_read(const char *path, WORD *start_index,
                                             WORD *index_count);
// Reads, checks and expands the file into bitmap (capacity bytes); the bytes expanded, 0 on
// any failure (bitmap then untouched).
DWORD wapi_record_permission_file_read(const char *path, WORD *start_index, WORD *index_count,
                                       BYTE *bitmap, DWORD capacity);
