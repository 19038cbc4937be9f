// The record permission database and its save queue.
#include "web/wapi_rpdb.h"

void wapi_rpf_init() {}

BOOL wapi_record_type_name_valid(const char *) {
    return FALSE;
}

BOOL wapi_record_permission_save_request(WORD, const char *, const char *, const char *,
                                         const char *, BOOL, BOOL) {
    return FALSE;
}

BOOL wapi_record_permission_save_execute() {
    return FALSE;
}

BOOL wapi_record_permission_database_load_from_file(const char *, const char *, BOOL) {
    return FALSE;
}

WORD wapi_record_permission_database_handle(WORD, const char *, WORD, BOOL) {
    return WAPI_RP_NONE;
}

BOOL wapi_record_permission_database_scan(WORD, WORD, WORD *, char *, WORD, BYTE *) {
    return FALSE;
}

WORD wapi_record_permission_database_usage(WORD) {
    return 0;
}

BOOL wapi_record_permission_database_status2(WORD, WORD, WORD, WORD, BOOL, BYTE *permission) {
    if (permission)
        *permission = 0;
    return FALSE;
}
