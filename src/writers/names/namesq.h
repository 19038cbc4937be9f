// The evaluation walk of the name-display writers: each display whose evaluation was asked
// for is taken off the port's list under the list's queue lock, one at a time, so that
// requests queued meanwhile are worked off in the same walk.
#pragma once

#include "statdev/sdvqueue.h"
#include "writers/serwalk.h"

// Takes the head display off the list under the queue user's write lock; FALSE when empty.
inline BOOL names_evaluation_take(WORD user, QUEUE_START *list, SDVIDX *statdev_index) {
    queueSDV_lockw(user);
    BOOL got = serwalk_queue_take(user, list, statdev_index);
    queueSDV_unlockw(user);
    return got;
}
