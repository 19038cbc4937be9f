// The memory file store: named configuration files held in memory only (a 448-byte header and
// fixed-size records), over a store of variable-size named objects with a sorted name index and
// a creation-order list; a small store of named path sets; and the configuration-load hooks.
// Owns the object types, the file handles of the three kinds and the path-set type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/dos.h"
#include "port/wintypes.h"

// ---- Variable-object layer ----

constexpr WORD VOBJ_NONE = 0xFFFF; // no object index, no type, end of a walk

struct VOBJQLINK {
    WORD next;
    WORD prev;
};

// One type of variable-size named objects. Per object index: a name slot, a block (header,
// then content), its header and content sizes, a creation-order link and a usage bit.
struct MEM_VOBJECT {
    char *name_space;    // name_size x allocated characters
    BYTE **object_space; // the block of each index
    WORD *index_stack;   // entries from position used on are the free indexes
    WORD *index_lookup;  // the first used entries: the indexes in name order
    BYTE *index_usage;   // one bit per index, set while it holds an object
    DWORD *object_header;
    DWORD *object_size;
    WORD block_size; // first capacity and growth step
    WORD name_size;  // size of a name slot
    WORD allocated;
    WORD used;
    BOOL string; // TRUE: text names; FALSE: keys of exactly name_size - 1 bytes
    VOBJQLINK *object_queue;
    WORD start, end; // first and last in creation order, VOBJ_NONE when empty
};

extern MEM_VOBJECT *vobject_control;
extern WORD *vobject_handle_list; // entries from vobject_type_used on are free handles
extern WORD vobject_type_used;
extern WORD vobject_type_allocated;

void vobject_init();
void *vobject_alloc(size_t size); // zeroed; null when there is no memory
void *vobject_realloc(void *block, size_t size);

// A new type; the handle. Names of text types hold up to name_size - 1 characters.
WORD vobject_type_create(WORD block_size, WORD name_size, BOOL string);
void vobject_type_delete(WORD t); // gives the handle back; the type's memory stays

// The object of that name, created (zeroed block of header + content bytes) when there is none.
// VOBJ_NONE, with a warning, for a text name longer than the slot holds or a full type.
WORD vobject_create_ext(WORD t, const void *name, DWORD content_size, DWORD header_size);
// The same, and a check that the object is in use.
WORD vobject_create(WORD t, const void *name, DWORD content_size, DWORD header_size);
void vobject_delete_by_name(WORD t, const void *name);
void vobject_delete_by_index(WORD t, WORD i);
// FALSE, nothing changed, when the index holds no object or the name does not fit.
BOOL vobject_rename(WORD t, WORD i, const void *name);
WORD vobject_find(WORD t, const void *name);
// Characters copied into buffer (at most length - 1, always terminated when length > 0).
WORD vobject_name_get(WORD t, WORD i, char *buffer, WORD length);
WORD vobject_bsearch(const MEM_VOBJECT *type, const void *name);
int vobject_compare1a(const MEM_VOBJECT *type, const void *name, WORD i);
int vobject_compare1b(const MEM_VOBJECT *type, const void *name, WORD i);
int vobject_compare2a(const MEM_VOBJECT *type, WORD i1, WORD i2);
int vobject_compare2b(const MEM_VOBJECT *type, WORD i1, WORD i2);
void vobject_qsort(MEM_VOBJECT *type);
void vobject_dump(const MEM_VOBJECT *type, WORD position);
void object_queue(WORD t, WORD i);
void object_unqueue(WORD t, WORD i);
// Round-robin walk in creation order: the first after the last or for VOBJ_NONE; FALSE when
// the type is empty.
BOOL vobject_next1(WORD t, WORD *cursor);
// Walk in creation order from VOBJ_NONE; FALSE with the cursor VOBJ_NONE at the end.
BOOL vobject_next2(WORD t, WORD *cursor);
// Record n of the object, record size from its file handle: the buffer is zeroed first and at
// most the smaller of the buffer, the record and what the content still holds is copied.
// FALSE with "out of file boundary" when the record starts past the content.
// They read the file handles' record sizes: the file layer calls them holding its own lock,
// which is always taken before the object layer's.
BOOL vobject_record_read(WORD t, WORD i, DWORD n, void *buffer, DWORD length);
BOOL vobject_record_write(WORD t, WORD i, DWORD n, const void *buffer, DWORD length);
struct GCF_FM_HEADER_TAG;
BOOL vobject_header_read(WORD kind, const char *stored_name, GCF_FM_HEADER_TAG *header);
BOOL vobject_header_read1(WORD kind, WORD i, GCF_FM_HEADER_TAG *header);
BOOL vobject_header_write(WORD kind, WORD i, const GCF_FM_HEADER_TAG *header);
WORD vobject_get_info_index(WORD t, WORD i); // the object's file handle, VOBJ_NONE when none
WORD vobject_type_get(WORD t);               // the kind whose type is t, VOBJ_NONE when none
// Part 1: the content (448 bytes into the block); otherwise the block's start.
BYTE *vobject_memory_pointer(WORD kind, WORD i, int part);

// ---- File layer ----

enum : WORD { FMT_RAW = 0, FMT_FORMAT = 1, FMT_TEMP = 2, FMT_MAX = 3 };
constexpr WORD FM_HANDLES = 512; // per kind
constexpr WORD FM_NO_HANDLE = 0xFFFF;
constexpr WORD FM_VOBJECT_NAME_SIZE = 152;
constexpr size_t FM_FILE_NAME_SIZE = 129;
constexpr size_t FM_FILE_IDENTIFIER = 30;
constexpr size_t FM_SECTION_NAME_SIZE = 30;
constexpr int FM_MAX_FIELD_NUM = 20;
constexpr DWORD FM_MAX_FIELD_SIZE = 200;
constexpr DWORD FM_HEADER_SIZE = 448;

enum : WORD {
    FMF_DISPLAY_UNIT = 1,
    FMF_DISPLAY_SEC = 2,
    FMF_GLOBAL_MSG = 3,
    FMF_RSC_ITEM = 4,
    FMF_RSC_OUTPUT = 5,
    FMF_INTERCONNECT = 6,
    FMF_GPI_OUTPUT = 7,
    FMF_RSC_DEVICE = 8,
    FMF_DEV_PORT = 9,
    FMF_ROOM = 10,
    FMF_FILELIST_FILE = 0x4000,
    FMF_UNKNOW_FILE = 0xFFFF,
};
enum : WORD {
    FMNF_NEW = 0x0001,
    FMNF_VALIDATED = 0x0002,
    FMNF_LOADED = 0x0004,
    FMNF_COMMITTED = 0x0008
};

// The file header, also the first part of a file's byte image (little-endian).
#pragma pack(push, 1)
struct GCF_FM_HEADER_TAG {
    WORD vobject_type; // the kind
    WORD file_type;
    char magic[9];
    char name[FM_FILE_NAME_SIZE];
    char v_name[FM_FILE_NAME_SIZE]; // the file name part of the stored name
    BYTE padding;
    FILETIME update_time;
    WORD timestamp;
    char file_id[FM_FILE_IDENTIFIER];
    WORD file_pri;
    char section_name[FM_SECTION_NAME_SIZE];
    WORD priority;
    WORD section_no;
    WORD section_line;
    WORD section_count;
    DWORD record_count;
    DWORD record_size;
    DWORD field_count;
    DWORD field_size[FM_MAX_FIELD_NUM];
    WORD vohdl;
    WORD newfile;
};
#pragma pack(pop)
static_assert(sizeof(GCF_FM_HEADER_TAG) == FM_HEADER_SIZE);
static_assert(offsetof(GCF_FM_HEADER_TAG, update_time) == 272);
static_assert(offsetof(GCF_FM_HEADER_TAG, record_count) == 352);
static_assert(offsetof(GCF_FM_HEADER_TAG, vohdl) == 444);

struct GCF_FM_CTRL_TAG {
    DWORD record_size;
    WORD vohdl; // the object index, VOBJ_NONE when the handle is free
    BYTE mark;
};

extern WORD file_vobject_type[FMT_MAX];
extern GCF_FM_CTRL_TAG gcf_fm_ctrl[FMT_MAX][FM_HANDLES];
extern WORD gcf_fm_info_lookup[FMT_MAX][FM_HANDLES]; // per object index: its handle
extern DWORD minium_GCF_size;

void fmem_init();
// A handle of a file "name:section"; a file of that name already there is shared. FM_NO_HANDLE,
// with a warning, for a name that does not fit or a size beyond 32 bits.
WORD fmem_create_file(WORD kind, const char *name, WORD section_no, DWORD record_size,
                      DWORD record_count);
WORD fmem_create_file1(GCF_FM_HEADER_TAG *header); // stores the handle in header->vohdl
// The handle of the deleted file, FM_NO_HANDLE when there is none.
WORD fmem_delete_file(WORD kind, const char *name, WORD section_no);
// Deletes the file of handle h and frees every handle that refers to it.
void fmem_delete_file1(WORD kind, WORD h);
BOOL fmem_record_write(WORD kind, WORD h, DWORD n, const void *buffer, DWORD size);
BOOL fmem_record_read(WORD kind, WORD h, DWORD n, void *buffer, DWORD size);
BOOL fmem_read_header(WORD kind, const char *name, WORD section_no, GCF_FM_HEADER_TAG *header);
BOOL fmem_read_header1(WORD kind, WORD h, GCF_FM_HEADER_TAG *header);
BOOL fmem_write_header(WORD h, GCF_FM_HEADER_TAG *header);
// Header and record 0 of a raw file; at most size bytes of buffer are used.
BOOL fmem_write(WORD h, GCF_FM_HEADER_TAG *header, const void *buffer, DWORD size);
// Header and record 0 of the raw file "name:0000"; at most size bytes of buffer are written.
BOOL fmem_read(const char *name, GCF_FM_HEADER_TAG *header, void *buffer, DWORD size);
void gcf_set_min_gcf_size(DWORD size);
// Copies a file of kind from into kind to; the header's section count, 0 when there is no
// such file (nothing is created).
WORD fmem_insert_file(WORD from, WORD to, const char *name, WORD section_no);
BOOL fmem_rename(WORD kind, WORD h, const char *stored_name);
WORD fmem_find_first(WORD kind, WORD *cursor); // handles in creation order, FM_NO_HANDLE at end
WORD fmem_find_next(WORD kind, WORD *cursor);
WORD fmem_open(WORD kind, const char *stored_name);
// The file's byte image is its header and record_count x record_size bytes of content (as the
// header holds them), never more than its block really has. Bytes copied.
DWORD fmem_block_read(WORD kind, WORD h, DWORD offset, DWORD length, void *buffer);
DWORD fmem_block_write(WORD kind, WORD h, DWORD offset, DWORD length, const void *buffer);

// ---- Path sets ----

constexpr int MAX_PATH_ONE_SECTION = 10;
constexpr size_t PATH_NAME_SIZE = 8 + 1 + 128 + 1;
constexpr size_t MAX_PATH_SET_NAME = 41;
constexpr WORD MAX_PATH_SET = 40; // the end of a walk over the sets
struct PATH_LIST {
    char list[MAX_PATH_ONE_SECTION][PATH_NAME_SIZE];
    int count;
};
static_assert(sizeof(PATH_LIST) == 1384);

extern WORD fmpath_object_type;

void fmpath_init();
// Appends path (at most 137 characters) to the set "pathset%04d" of section_no, made when
// absent; a full set (10 paths) keeps what it has.
void fmpath_create(const char *path, int section_no);
// The first path of the named set and the set's index; an empty text and 0xFFFF when the set
// is absent or empty.
WORD fmpath_find_first_path(const char *set_name, char *buffer, size_t size);
// Path position of the set and position + 1; past the last an empty text and 10.
WORD fmpath_find_next_path(WORD set_index, WORD position, char *buffer, size_t size);
// The sets in creation order: the name and 1 (first) or cursor + 1 (next); MAX_PATH_SET at the
// end. cursor is the walk's object index (in/out).
WORD fmpath_find_first_set(char *buffer, size_t length, WORD *cursor);
WORD fmpath_find_next_set(char *buffer, size_t length, WORD *cursor);

// ---- Configuration-load hooks ----

void gcfload_init();
// Whether a record may be applied; every record is.
BOOL gcfload_message_check(WORD message_type, const void *message, WORD length, WORD source,
                           WORD priority);
