// Record permission requests and saves from the pages ("PR"): the permissions of one user and
// record type name read back from the database, and changes queued for it.
#pragma once

#include "port/wintypes.h"

constexpr WORD WAPI_PR_REPLY_SIZE = 420;

// The dispatcher's handler of "PR".
void wapi_pr_request(WORD slot, const char *user, BOOL admin, const BYTE *request, WORD length);
// Tells one connection a saved permission of one record.
void wapi_record_permission_client_update(WORD slot, WORD user_index, const char *record_type_name,
                                          WORD mtype, WORD record_index, BOOL admin,
                                          BOOL permission, BOOL immediate);

// Sends the user's defined permissions of that record type name and code to the connection,
// one reply per record, or the empty reply. requester (admin: holds "Admin") asks; one who
// is no administrator is answered only about itself.
void wapi_record_permission_request(WORD slot, const char *requester, BOOL admin, const char *user,
                                    const char *record_type_name, const char *record_code,
                                    BYTE action, BOOL immediate);
// Queues the save of one record's permission (actions 1 to 4; others are ignored). FALSE when
// nothing was queued.
BOOL wapi_record_permission_save(WORD slot, const char *requester, BOOL admin, const char *user,
                                 const char *record_type_name, const char *record_code,
                                 const char *record_name, WORD record_name_length, BYTE action);
