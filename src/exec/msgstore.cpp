// The message store's defaults until the second tier registers the real operations.
#include "exec/msgstore.h"

namespace {

BOOL none_after(WORD, const void *, WORD, WORD, WORD *, WORD *, const char *, int) {
    return FALSE;
}
BOOL none_expire(WORD *, void *, WORD, WORD, WORD *, WORD *, int32_t) { return FALSE; }
BOOL none_unqueue(WORD *, void *, WORD, WORD, WORD *, WORD *, const char *, int) {
    return FALSE;
}
WORD none_forward(WORD *, void *, WORD, WORD) { return NULL_QUEUE_INDEX; }
void none_item_update(WORD, const void *, WORD, WORD) {}
DWORD none_used() { return 0; }

} // namespace

exec_msg_store_ops exec_msg_store = {none_after,   none_expire,      none_unqueue,
                                     none_forward, none_item_update, none_used};
