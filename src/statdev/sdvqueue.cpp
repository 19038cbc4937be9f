// Status-device queues: the user numbers drivers take per port, each with a bitmap over the
// device numbers of a store port, and the queue operations over the 32-bit value queue that
// keep the bitmap and the links in step under cs_queueSDV. Owns the users and their bitmaps.
#include "statdev/sdvqueue.h"

#include "exec/report.h"
#include "port/win32.h"
#include "queue/queuevalue.h"

namespace {

CRITICAL_SECTION cs_queueSDV;
bool cs_made = false;

constexpr size_t BITMAP_BYTES = MAX_SDVALLOC_DEVICE_PER_PORT / 8; // 512

// Free user numbers, a stack; the user's bitmap, null while the user is free.
WORD queueSDVfreelist[MAX_SDV_QUEUE];
WORD queueSDVtop = 0;
// Plain pointers: nothing is freed behind a port task while the process ends.
BYTE *queueSDV_bitmap[MAX_SDV_QUEUE];

struct cs_guard {
    cs_guard() { EnterCriticalSection(&cs_queueSDV); }
    ~cs_guard() { LeaveCriticalSection(&cs_queueSDV); }
    cs_guard(const cs_guard &) = delete;
    cs_guard &operator=(const cs_guard &) = delete;
};

// A device index handed to or read back from a queue must be one the store could have made.
void index_check(SDVIDX statdev_index) {
    if (!sdvalloc_well_formed(statdev_index))
        report_error(ERR_FATAL, "");
}

// The user's bitmap (under the lock); null for the shared user and for a free or unknown one.
BYTE *bitmap_of(WORD user) {
    return user < MAX_SDV_QUEUE ? queueSDV_bitmap[user] : nullptr;
}

bool bit(const BYTE *bitmap, SDVIDX statdev_index) {
    DWORD n = SDVALLOC_GET_DEVICE(statdev_index);
    return (bitmap[n / 8] >> (n % 8)) & 1;
}
void bit_set(BYTE *bitmap, SDVIDX statdev_index, bool on) {
    DWORD n = SDVALLOC_GET_DEVICE(statdev_index);
    if (on)
        bitmap[n / 8] |= static_cast<BYTE>(1u << (n % 8));
    else
        bitmap[n / 8] &= static_cast<BYTE>(~(1u << (n % 8)));
}

// Inserts for either side: the membership test, the insertion and the mark are one step; with
// at_end the element is the queue's end as it stands under the lock.
BOOL insert(WORD user, SDVIDX statdev_index, MEMIDX element, QUEUE_START *start, bool before,
            bool at_end = false) {
    index_check(statdev_index);
    cs_guard lock;
    if (at_end)
        element = start->end;
    BYTE *bitmap = nullptr;
    if (user != MAX_SDV_QUEUE) {
        bitmap = bitmap_of(user);
        if (!bitmap)
            return report_error(ERR_SOFTWARE, "null bitmap found");
        if (bit(bitmap, statdev_index))
            return FALSE;
    }
    BOOL done = before ? queueDW_before(statdev_index, element, &start->start, &start->end)
                       : queueDW_after(statdev_index, element, &start->start, &start->end);
    // Marked only once linked: a pool that ran out leaves the device free to be queued later.
    if (done && bitmap)
        bit_set(bitmap, statdev_index, true);
    return done;
}

} // namespace

void queueSDV_init() {
    if (!cs_made) {
        InitializeCriticalSection(&cs_queueSDV, 0);
        cs_made = true;
    }
    cs_guard lock;
    for (WORD i = 0; i < MAX_SDV_QUEUE; i++) {
        delete[] queueSDV_bitmap[i];
        queueSDV_bitmap[i] = nullptr;
        queueSDVfreelist[i] = static_cast<WORD>(MAX_SDV_QUEUE - 1 - i);
    }
    queueSDVtop = MAX_SDV_QUEUE;
}

WORD queueSDV_user_alloc() {
    cs_guard lock;
    if (queueSDVtop == 0) {
        report_error(ERR_FATAL, "");
        return MAX_SDV_QUEUE;
    }
    WORD user = queueSDVfreelist[--queueSDVtop];
    if (queueSDV_bitmap[user]) {
        report_error(ERR_FATAL, "");
        return MAX_SDV_QUEUE;
    }
    queueSDV_bitmap[user] = new BYTE[BITMAP_BYTES](); // zeroed
    return user;
}

WORD queueSDV_user_free(WORD user) {
    cs_guard lock;
    // A user that is not taken (the shared one, a free one, an unknown number) would go on the
    // stack twice and later serve two ports at once.
    if (!bitmap_of(user)) {
        sdvq_error_report(__FILE__, __LINE__);
        return user;
    }
    delete[] queueSDV_bitmap[user];
    queueSDV_bitmap[user] = nullptr;
    if (queueSDVtop < MAX_SDV_QUEUE)
        queueSDVfreelist[queueSDVtop++] = user;
    return user;
}

BOOL queueSDV_before(WORD user, SDVIDX statdev_index, MEMIDX element, QUEUE_START *start) {
    return insert(user, statdev_index, element, start, true);
}

BOOL queueSDV_after(WORD user, SDVIDX statdev_index, MEMIDX element, QUEUE_START *start) {
    return insert(user, statdev_index, element, start, false);
}

BOOL queueSDV_append(WORD user, SDVIDX statdev_index, QUEUE_START *start) {
    return insert(user, statdev_index, NULL_QINDEX, start, false, true);
}

BOOL queueSDV_take_first(WORD user, SDVIDX *statdev_index, QUEUE_START *start) {
    // The lock is recursive: the head read here is the one unqueued.
    cs_guard lock;
    return start->start != NULL_QINDEX && unqueueSDV(user, statdev_index, start->start, start);
}

BOOL unqueueSDV(WORD user, SDVIDX *statdev_index, MEMIDX element, QUEUE_START *start) {
    SDVIDX removed = NULL_SDVIDX;
    BOOL done;
    {
        cs_guard lock;
        BYTE *bitmap = nullptr;
        if (user != MAX_SDV_QUEUE) {
            bitmap = bitmap_of(user);
            if (!bitmap)
                return report_error(ERR_SOFTWARE, "null bitmap found");
        }
        done = unqueueDW(&removed, element, &start->start, &start->end);
        if (done && bitmap && removed != NULL_SDVIDX)
            bit_set(bitmap, removed, false);
    }
    if (done)
        index_check(removed);
    if (statdev_index)
        *statdev_index = removed;
    return done;
}

MEMIDX queueSDV_forward(WORD, SDVIDX *statdev_index, MEMIDX element) {
    SDVIDX value = NULL_SDVIDX;
    MEMIDX next;
    {
        cs_guard lock;
        next = queueDW_forward(&value, element);
    }
    index_check(value);
    if (statdev_index)
        *statdev_index = value;
    return next;
}

MEMIDX queueSDV_reverse(WORD, SDVIDX *statdev_index, MEMIDX element) {
    SDVIDX value = NULL_SDVIDX;
    MEMIDX previous;
    {
        cs_guard lock;
        previous = queueDW_reverse(&value, element);
    }
    index_check(value);
    if (statdev_index)
        *statdev_index = value;
    return previous;
}

BOOL queueSDV_unlink(WORD, SDVIDX *statdev_index, MEMIDX element, QUEUE_START *start) {
    cs_guard lock;
    return queueDW_unlink(statdev_index, element, &start->start, &start->end);
}

BOOL queueSDV_link_after(WORD, MEMIDX element, MEMIDX after, QUEUE_START *start) {
    cs_guard lock;
    return queueDW_link_after(element, after, &start->start, &start->end);
}

BOOL queueSDV_link_before(WORD, MEMIDX element, MEMIDX before, QUEUE_START *start) {
    cs_guard lock;
    return queueDW_link_before(element, before, &start->start, &start->end);
}

void queueSDV_lockw(WORD) {
    EnterCriticalSection(&cs_queueSDV);
}

void queueSDV_unlockw(WORD) {
    LeaveCriticalSection(&cs_queueSDV);
}

void sdvq_error_report(const char *file, int line) {
    _report_error(ERR_SOFTWARE, "attempt to free unallocated sdvq", file, line, FALSE, FALSE);
}

void _sdvq_user_setup(WORD *users) {
    for (WORD i = 0; i < NUM_SDV_USER; i++)
        users[i] = queueSDV_user_alloc();
}

void _sdvq_user_remove(WORD *users, const char *file, int line) {
    for (WORD i = 0; i < NUM_SDV_USER; i++) {
        if (users[i] == MAX_SDV_QUEUE)
            sdvq_error_report(file, line);
        else
            queueSDV_user_free(users[i]);
        users[i] = MAX_SDV_QUEUE;
    }
}
