// The queue both Calrec console readers share.
#include "readers/calrec/calrec_common.h"

BOOL calrec_queue_put(CALREC_QUEUE *q, WORD item) {
    if (q->count >= CALREC_QUEUE_SIZE)
        return FALSE;
    q->item[(q->head + q->count) % CALREC_QUEUE_SIZE] = item;
    q->count++;
    return TRUE;
}

BOOL calrec_queue_get(CRITICAL_SECTION *cs, CALREC_QUEUE *q, WORD *item) {
    EnterCriticalSection(cs);
    BOOL got = q->count > 0;
    if (got) {
        *item = q->item[q->head];
        q->head = static_cast<WORD>((q->head + 1) % CALREC_QUEUE_SIZE);
        q->count--;
    }
    LeaveCriticalSection(cs);
    return got;
}
