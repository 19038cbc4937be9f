// Configuration records to the pages in series, the "QR" query and live reports.
#include "web/wapi_console.h"

void wapi_console_message_reply_queue_init() {}

void _wapi_console_message_reply_queue_put(WORD, WORD, WORD, WORD, const BYTE *, WORD, BOOL,
                                           const char *, int) {}

BOOL wapi_console_message_reply_queue_get(WORD, BOOL) {
    return FALSE;
}

void wapi_console_message_reply_queue_clear(WORD) {}

void wapi_cr_request(WORD, const char *, const BYTE *, WORD, WORD) {}

void wapi_qr_request(WORD, const char *, const BYTE *, WORD) {}
