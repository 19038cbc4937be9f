// Record permission requests and saves from the pages.
#include "web/wapi_pr.h"

void wapi_pr_request(WORD, const char *, BOOL, const BYTE *, WORD) {}

void wapi_record_permission_client_update(WORD, WORD, const char *, WORD, WORD, BOOL, BOOL,
                                          BOOL) {}
