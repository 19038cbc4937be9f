// The mailbox and device-queue steps the serial display drivers share (serwalk.h).
#include "writers/serwalk.h"

#include "memory/sdvalloc.h"

void serwalk_mailbox_post(MAILBOX *mailbox) {
    MAILBOX_DATA data = {};
    exec_mailbox_post(&data, mailbox);
}

void serwalk_mailbox_drain(MAILBOX *mailbox, DWORD ms) {
    serwalk_mailbox_post(mailbox);
    exec_mailbox_pend(nullptr, mailbox, ms);
}

BOOL serwalk_queue_append(WORD user, SDVIDX statdev_index, QUEUE_START *q) {
    return queueSDV_after(user, statdev_index, q->end, q);
}

BOOL serwalk_queue_take(WORD user, QUEUE_START *q, SDVIDX *statdev_index) {
    if (q->start == 0xFFFF)
        return FALSE;
    return unqueueSDV(user, statdev_index, q->start, q);
}

void serwalk_queue_empty(WORD user, QUEUE_START *q) {
    SDVIDX dummy;
    while (q->start != 0xFFFF && unqueueSDV(user, &dummy, q->start, q)) {
    }
    *q = {0xFFFF, 0xFFFF};
}

void serwalk_queue_purge(WORD user, QUEUE_START *q, SDVIDX statdev_index) {
    for (MEMIDX at = q->start; at != 0xFFFF;) {
        SDVIDX held = NULL_SDVIDX;
        MEMIDX next = queueSDV_forward(user, &held, at);
        if (held == statdev_index) {
            unqueueSDV(user, nullptr, at, q);
            return;
        }
        if (next == at)
            return;
        at = next;
    }
}
