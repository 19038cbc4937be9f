// Record permission requests and saves from the pages ("PR"): the permissions of one user and
// record type name read back from the database, and changes queued for it.
#pragma once

#include "port/wintypes.h"

// The dispatcher's handler of "PR".
void wapi_pr_request(WORD slot, const char *user, BOOL admin, const BYTE *request, WORD length);
// Tells one connection a saved permission of one record.
void wapi_record_permission_client_update(WORD slot, WORD user_index, const char *record_type_name,
                                          WORD mtype, WORD record_index, BOOL admin,
                                          BOOL permission, BOOL immediate);
