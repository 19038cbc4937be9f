// The information and debug pages, the terminal page and the web keyboard.
#include "web/wapi_debug.h"

#include "log/logger.h"

void wapi_dbgh_init() {
    dbg_printf("\nstand-in wapi_dbgh_init ");
}

void wapi_ht_request(WORD, const char *, const BYTE *, WORD) {}

void wapi_dbc_request(WORD, const char *, const BYTE *, WORD) {}

BOOL wapi_zebdbgh_send(WORD) {
    return FALSE;
}

BOOL wapi_term_send(WORD) {
    return FALSE;
}

BOOL wapi_term2_send(WORD) {
    return FALSE;
}
