// The mailbox, device-queue and removal-pool steps the serial display drivers share (serwalk.h).
#include "writers/serwalk.h"

#include <cstring>

#include "exec/report.h"
#include "memory/sdvalloc.h"
#include "util/freelist.h"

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

BOOL serwalk_queue_find(WORD user, const QUEUE_START *q, SDVIDX statdev_index, MEMIDX *element,
                        bool fatal_on_loop) {
    for (MEMIDX at = q->start; at != 0xFFFF;) {
        SDVIDX device = NULL_SDVIDX;
        MEMIDX next = queueSDV_forward(user, &device, at);
        if (device == statdev_index) {
            if (element)
                *element = at;
            return TRUE;
        }
        if (next == at) {
            if (fatal_on_loop)
                report_error(ERR_FATAL, "");
            break;
        }
        at = next;
    }
    return FALSE;
}

BOOL serwalk_queue_once(WORD user, QUEUE_START *q, SDVIDX statdev_index) {
    queueSDV_lockw(user);
    BOOL added = !serwalk_queue_find(user, q, statdev_index, nullptr, true) &&
                 queueSDV_append(user, statdev_index, q);
    queueSDV_unlockw(user);
    return added;
}

void serwalk_queue_take_off(WORD user, QUEUE_START *q, SDVIDX statdev_index) {
    queueSDV_lockw(user);
    MEMIDX at = 0xFFFF;
    if (serwalk_queue_find(user, q, statdev_index, &at, true))
        unqueueSDV(user, nullptr, at, q);
    queueSDV_unlockw(user);
}

void serwalk_remove_pool_reset(SERWALK_REMOVE_POOL *pool) {
    free_list_reset(pool->free, pool->top);
}

BOOL serwalk_remove_put(SERWALK_REMOVE_POOL *pool, SERWALK_REMOVE_RING ring,
                        const char (&address)[SERWALK_REMOVE_SIZE]) {
    if (pool->top == 0 || *ring.count >= SERWALK_REMOVE_SLOTS)
        return FALSE;
    WORD slot = pool->free[--pool->top];
    memcpy(pool->address[slot], address, sizeof address);
    ring.slot[(*ring.get + *ring.count) % SERWALK_REMOVE_SLOTS] = slot;
    (*ring.count)++;
    return TRUE;
}

BOOL serwalk_remove_take(SERWALK_REMOVE_POOL *pool, SERWALK_REMOVE_RING ring,
                         char (&address)[SERWALK_REMOVE_SIZE]) {
    if (*ring.count == 0)
        return FALSE;
    WORD slot = ring.slot[*ring.get];
    *ring.get = static_cast<WORD>((*ring.get + 1) % SERWALK_REMOVE_SLOTS);
    (*ring.count)--;
    memcpy(address, pool->address[slot], sizeof address);
    pool->free[pool->top++] = slot;
    return TRUE;
}

void serwalk_remove_drop(SERWALK_REMOVE_POOL *pool, SERWALK_REMOVE_RING ring) {
    while (*ring.count) {
        pool->free[pool->top++] = ring.slot[*ring.get];
        *ring.get = static_cast<WORD>((*ring.get + 1) % SERWALK_REMOVE_SLOTS);
        (*ring.count)--;
    }
    *ring.get = 0;
}
