// The record permission database: per web API user, record type name, record type and kind
// (administrator or user) one bitmap of defined and permitted bits over the records of the
// type, loaded from the permission files, changed by queued saves and written back.
#pragma once

#include "port/wintypes.h"

constexpr WORD WAPI_RP_NONE = 0xFFFF; // no such bitmap; also "scan from the start"

// Makes the database, its lock, the save queue and the work-block pool; once.
void wapi_rpf_init();
// TRUE when name may be a record type name: letters, digits, "_" and "-", 1 to 15 of them.
// The name becomes a folder of the permission files, so every path checks it.
BOOL wapi_record_type_name_valid(const char *name);
// Queues one permission save; FALSE (with a debug line) for an unknown user or record code,
// with a warning for a record the store does not hold or a bad record type name. A router
// input or output of the router model that has no stored record yet has it stored first, as the
// model holds it.
// record_name holds the record's key fields (NUL between fields) without the record separator.
BOOL wapi_record_permission_save_request(WORD slot, const char *user, const char *record_type_name,
                                         const char *record_code, const char *record_name,
                                         WORD record_name_length, BOOL admin, BOOL permission);
// Applies every queued save, tells the connections and asks for the files; TRUE when the
// queue held anything.
BOOL wapi_record_permission_save_execute();
// Loads the user's files of that record type name and kind that are not loaded yet; FALSE when
// nothing could be loaded for a reason worth a report (bad name, no room).
BOOL wapi_record_permission_database_load_from_file(const char *user, const char *record_type_name,
                                                    BOOL admin);
// TRUE when an administrator has permitted the record (index record_index of type mtype) to
// the user: some record type name's administrator bitmap of that user and type holds it defined
// and permitted, in memory or in the user's files (loaded as needed).
BOOL wapi_record_permission_granted(WORD user_index, WORD mtype, WORD record_index);
// TRUE when an administrator has permitted the user at least one record of type mtype, under
// any record type name, in memory or in the user's files (loaded as needed).
BOOL wapi_record_permission_type_granted(WORD user_index, WORD mtype);
// Forgets every bitmap and queued save of the user index and removes its files: a removed
// user's permissions never pass to whoever takes its index next.
void wapi_record_permission_user_remove(WORD user_index);
// The database index of that bitmap, or WAPI_RP_NONE.
WORD wapi_record_permission_database_handle(WORD user_index, const char *record_type_name,
                                            WORD mtype, BOOL admin);
// From *record_index WAPI_RP_NONE (start) or after it, the next record whose permission is
// defined: its index, its key with the record separator 0x04 into name, its permitted bit.
BOOL wapi_record_permission_database_scan(WORD db, WORD mtype, WORD *record_index, char *name,
                                          WORD size, BYTE *permission);
// The number of records of the bitmap whose permission is defined.
WORD wapi_record_permission_database_usage(WORD db);
// TRUE with the permitted bit when the record's permission is defined (record type name as a
// name index).
BOOL wapi_record_permission_database_status2(WORD user_index, WORD record_type_name_index,
                                             WORD mtype, WORD record_index, BOOL admin,
                                             BYTE *permission);

// ---- The database's own operations (this folder's permission code and its tests) ----

constexpr WORD WAPI_RP_MAX = 256;           // bitmaps in the database
constexpr WORD WAPI_RPM_QUEUE_LENGTH = 512; // queued saves

// TRUE with the permitted bit when the record's permission is defined.
BOOL wapi_record_permission_database_status(WORD user_index, const char *record_type_name,
                                            WORD mtype, WORD record_index, BOOL admin,
                                            BYTE *permission);
// Counts of the bitmap: undefined records when undefined is TRUE, plus the permitted ones when
// set is TRUE, else the defined and not permitted ones.
WORD wapi_record_permission_database_permission_count2(WORD db, BOOL set, BOOL undefined);
WORD wapi_record_permission_database_permission_count(WORD user_index, WORD record_type_name_index,
                                                      WORD mtype, BOOL set, BOOL undefined,
                                                      BOOL admin);
// Copies the value half and then the mask half into buffer; the length of one half, 0 when
// there is no such bitmap or the buffer is too short for both.
WORD wapi_record_permssion_database_read(WORD user_index, const char *record_type_name, WORD mtype,
                                         BOOL admin, WORD *start_index, WORD *index_count,
                                         BYTE *buffer, WORD size);
WORD wapi_record_permssion_database_read_2(WORD db, WORD *start_index, WORD *index_count,
                                           BYTE *buffer, WORD size);
// Finds or makes the bitmap, widens it to the record and sets the record's bits; FALSE,
// reported, when there is no room for it.
BOOL wapi_record_permssion_database_write_record(WORD user_index, const char *record_type_name,
                                                 WORD mtype, WORD record_index, BOOL admin,
                                                 BOOL permission);
// Gives the bitmap a block, or widens its range to the union of the old and the given one.
// FALSE, reported, when no block can be had or the range would be too large to write.
BOOL wapi_record_permission_database_bitmap_allocate(WORD db, WORD start_index, WORD count);
// Sets the record's mask bit and its value bit to permission.
void wapi_record_permission_database_bitmap_update(WORD db, WORD record_index, BOOL permission);
// The key of the record at entry record_index of the type's key index, with the record
// separator 0x04, into name (size bytes); its length with the separator, 0 when there is no
// such record (an index from a file may name none) or it does not fit.
WORD wapi_record_permission_record_name(WORD mtype, WORD record_index, char *name, WORD size);
// Bitmaps held in memory.
WORD wapi_record_permission_database_count();
// The file write job of the configuration buffer task (path with its NUL, database index).
void wapi_record_permission_file_write_execute3(const BYTE *ring, DWORD position, DWORD length);
