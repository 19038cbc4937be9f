#include "console/conlink.h"

#include <cstring>

BOOL conlink::starts(const BYTE *message, WORD length, const char *prefix) {
    size_t n = strlen(prefix);
    return length >= n && memcmp(message, prefix, n) == 0;
}

WORD conlink_escape(const BYTE *message, WORD length, BYTE *escaped) {
    WORD n = 0;
    static const char digits[] = "0123456789ABCDEF";
    for (WORD i = 0; i < length; i++) {
        BYTE c = message[i];
        if (c >= 0x80 || c == '\\') {
            escaped[n++] = '\\';
            escaped[n++] = static_cast<BYTE>(digits[c >> 4]);
            escaped[n++] = static_cast<BYTE>(digits[c & 0xF]);
        } else {
            escaped[n++] = c;
        }
    }
    return n;
}

COMERR _conlink_send_all(WORD handle, const BYTE *bytes, WORD n, WORD timeout, const char *cfile,
                         int line) {
    WORD sent = 0;
    COMERR r = COMERR_OK;
    while (sent < n && r == COMERR_OK) {
        WORD size = static_cast<WORD>(n - sent);
        r = _TCPIPSendBuffer(handle, bytes + sent, &size, timeout, FALSE, cfile, line);
        if (r == COMERR_OK && size == 0)
            break;
        sent = static_cast<WORD>(sent + size);
    }
    return r;
}
