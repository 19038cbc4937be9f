// Status-device queues: per-user membership bitmaps so that a device stands at most once in a
// driver's "new", "changed" or "evaluate" queue; user 8192 is shared and keeps no bitmap.
#pragma once

#include "port/win32.h"
#include "statdev/statdev.h"

constexpr WORD NUM_SDV_USER = 4;
constexpr WORD MAX_SDV_QUEUE = MAX_SDVALLOC_PORT * NUM_SDV_USER; // 8192: the shared user
enum : WORD {
    SDVQ_USER_NEW_KOQ = 0,
    SDVQ_USER_CHGD_KOQ = 1,
    SDVQ_USER_EVAL_KOQ = 2,
    SDVQ_USER_DEVL = 3,
};

// Whether the queue that lock guards holds a device: a port task's look, at the end of its pass,
// for changes posted while it ran, which every poster appends under that lock.
inline bool queueSDV_waiting(CRITICAL_SECTION *lock, const QUEUE_START &queue) {
    CsHold hold(lock);
    return queue.start != 0xFFFF;
}

// Creates the lock, frees every bitmap and makes all user numbers free (0 is handed out first).
void queueSDV_init();
// A free user number with an all-clear bitmap; none left is fatal.
WORD queueSDV_user_alloc();
// Frees the user's bitmap and number; a user that is not taken is reported and stays as it is.
WORD queueSDV_user_free(WORD user);
// Queue the device before or after element (0xFFFF in an empty queue). FALSE when the device
// already stands in a queue of the user (users with a bitmap), the user is not taken ("null
// bitmap found"), or the node pool ran out. A malformed index is fatal.
BOOL queueSDV_before(WORD user, SDVIDX statdev_index, MEMIDX element, QUEUE_START *start);
BOOL queueSDV_after(WORD user, SDVIDX statdev_index, MEMIDX element, QUEUE_START *start);
// Queue the device at the end, the end read under the queue lock: threads that fill and empty
// one queue under no other common lock never link to an element that has just gone. FALSE as
// queueSDV_after.
BOOL queueSDV_append(WORD user, SDVIDX statdev_index, QUEUE_START *start);
// Takes the device at the head (when asked, its index); the emptiness test and the removal are
// one step under the queue lock. FALSE for an empty queue and as unqueueSDV.
BOOL queueSDV_take_first(WORD user, SDVIDX *statdev_index, QUEUE_START *start);
// Removes and frees element, handing back its device (when asked); the device may be queued
// again at once. FALSE for 0xFFFF, and for a user that is not taken.
BOOL unqueueSDV(WORD user, SDVIDX *statdev_index, MEMIDX element, QUEUE_START *start);
// The element's device (when asked) and the next (previous) element, 0xFFFF at the end.
MEMIDX queueSDV_forward(WORD user, SDVIDX *statdev_index, MEMIDX element);
MEMIDX queueSDV_reverse(WORD user, SDVIDX *statdev_index, MEMIDX element);
// Unlink and link keep the user's bitmap: an unlinked element still counts as queued.
BOOL queueSDV_unlink(WORD user, SDVIDX *statdev_index, MEMIDX element, QUEUE_START *start);
BOOL queueSDV_link_after(WORD user, MEMIDX element, MEMIDX after, QUEUE_START *start);
BOOL queueSDV_link_before(WORD user, MEMIDX element, MEMIDX before, QUEUE_START *start);
// cs_queueSDV (recursive), so that several operations and a walk are one step.
void queueSDV_lockw(WORD user);
void queueSDV_unlockw(WORD user);
// "attempt to free unallocated sdvq" as a software error at the caller's line.
void sdvq_error_report(const char *file, int line);

// A driver port's four users (new, changed, to evaluate, device list), taken when the port is
// set up and given back when it is removed; a slot without a user holds MAX_SDV_QUEUE, and
// giving it back reports "attempt to free unallocated sdvq" at the caller's line.
void _sdvq_user_setup(WORD *users);
void _sdvq_user_remove(WORD *users, const char *file, int line);
#define SDVQ_USER_SETUP(users) _sdvq_user_setup(users)
#define SDVQ_USER_REMOVE(users) _sdvq_user_remove(users, __FILE__, __LINE__)
#define SDVQ_REMOVE() sdvq_error_report(__FILE__, __LINE__)
