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
// Queues one permission save; FALSE (with a debug line) for an unknown user, record code or
// record, or a bad record type name.
BOOL wapi_record_permission_save_request(WORD slot, const char *user, const char *record_type_name,
                                         const char *record_code, const char *record_name,
                                         BOOL admin, BOOL permission);
// Applies every queued save, tells the connections and asks for the files; TRUE when the
// queue held anything.
BOOL wapi_record_permission_save_execute();
// Loads the user's files of that record type name and kind that are not loaded yet; FALSE when
// nothing could be loaded for a reason worth a report (bad name, no room).
BOOL wapi_record_permission_database_load_from_file(const char *user, const char *record_type_name,
                                                    BOOL admin);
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
