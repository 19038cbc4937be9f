// The steps the serial display drivers share around their mailboxes, their device queues and
// their removal pools: emptying a mailbox that keeps one pending post, taking, appending and
// purging devices on a port's queues, and queueing removals in a pool. Each driver keeps its own
// port records; only these steps are common.
#pragma once

#include "exec/mailbox.h"
#include "port/wintypes.h"
#include "statdev/sdvqueue.h"

// Posts an empty message.
void serwalk_mailbox_post(MAILBOX *mailbox);

// Empties a mailbox: post, then take the post back, waiting at most ms for it.
void serwalk_mailbox_drain(MAILBOX *mailbox, DWORD ms = 20);

// Queues the device at the end of a queue; FALSE when it stands there already.
BOOL serwalk_queue_append(WORD user, SDVIDX statdev_index, QUEUE_START *q);

// Takes the head device off a queue; FALSE when empty.
BOOL serwalk_queue_take(WORD user, QUEUE_START *q, SDVIDX *statdev_index);

// Takes every device off a queue and leaves it empty.
void serwalk_queue_empty(WORD user, QUEUE_START *q);

// Takes the device off a queue it may stand on (at most once).
void serwalk_queue_purge(WORD user, QUEUE_START *q, SDVIDX statdev_index);

// Whether the device stands on a queue, and its element there (element may be null). A queue
// that runs into itself ends the walk, reported FATAL when fatal_on_loop.
BOOL serwalk_queue_find(WORD user, const QUEUE_START *q, SDVIDX statdev_index, MEMIDX *element,
                        bool fatal_on_loop);

// Under the queue user's write lock: queues the device at the end of a queue unless it stands
// there already (TRUE when queued), or takes it off a queue it may stand on. A queue that runs
// into itself is reported FATAL.
BOOL serwalk_queue_once(WORD user, QUEUE_START *q, SDVIDX statdev_index);
void serwalk_queue_take_off(WORD user, QUEUE_START *q, SDVIDX statdev_index);

// A removal pool: the addresses of removed units whose identity removal is still to be sent, in
// slots shared by the ports of one driver. Each port keeps its own ring of slot numbers (oldest
// first, at get, count long). The caller holds the pool's lock around every call.
constexpr WORD SERWALK_REMOVE_SLOTS = 256;
constexpr WORD SERWALK_REMOVE_SIZE = 29;
struct SERWALK_REMOVE_POOL {
    char address[SERWALK_REMOVE_SLOTS][SERWALK_REMOVE_SIZE];
    WORD free[SERWALK_REMOVE_SLOTS];
    WORD top;
};
struct SERWALK_REMOVE_RING {
    WORD *slot; // SERWALK_REMOVE_SLOTS of them
    WORD *get;
    WORD *count;
};

// Every slot free.
void serwalk_remove_pool_reset(SERWALK_REMOVE_POOL *pool);
// Queues the address on the port's ring; FALSE when the pool or the ring is full.
BOOL serwalk_remove_put(SERWALK_REMOVE_POOL *pool, SERWALK_REMOVE_RING ring,
                        const char (&address)[SERWALK_REMOVE_SIZE]);
// Takes the port's oldest address off its ring and frees its slot; FALSE when none waits.
BOOL serwalk_remove_take(SERWALK_REMOVE_POOL *pool, SERWALK_REMOVE_RING ring,
                         char (&address)[SERWALK_REMOVE_SIZE]);
// Frees every slot of the port's ring and starts it again.
void serwalk_remove_drop(SERWALK_REMOVE_POOL *pool, SERWALK_REMOVE_RING ring);
