// Queues with a membership bitmap: each object index is queued at most once, and whether it
// is queued is one bit test. queueBM and queueDB keep a 65536-bit bitmap and a member count in
// the head; queueBMX uses a bitmap of the caller's, in the head or given with every call.
// Nodes are plain nodes of the pool "queue"; the bits are guarded by one critical section per
// kind (lock level 0), inside the queue lock.
#pragma once

#include "queue/queue.h"

typedef struct {
    WORD start;
    WORD end;
    BYTE bitmap[8192]; // bit i % 8 of byte i / 8 is set while object i is queued
    DWORD count;       // members; room for all 65536
} QUEUEBM_START;
typedef QUEUEBM_START QUEUEDB_START;

typedef struct {
    WORD start;
    WORD end;
    BYTE *bitmap;    // the caller's, may be null
    DWORD max_index; // object indexes the bitmap covers
} QUEUEBMX_START;

// Creates the kind's critical section; once at start-up, before any queue of the kind is used.
void queueBM_init();
void queueDB_init();
void queueBMX_init();
// Empties the head: no nodes, count 0, every bit clear.
void queueBM_setup(QUEUEBM_START *head);
void queueDB_setup(QUEUEDB_START *head);
// Empties the head and keeps bitmap (may be null) and max_index; clears the bitmap's first
// max_index / 8 bytes.
void queueBMX_setup(QUEUEBMX_START *head, BYTE *bitmap, WORD max_index);
DWORD queueBM_count(const QUEUEBM_START *head);
DWORD queueDB_count(const QUEUEDB_START *head);
BOOL queueBM_queued(QUEUEBM_START *head, WORD object);
// An index of 65536 or more is the caller's bug: fatal.
BOOL queueDB_queued(QUEUEDB_START *head, DWORD object);
// The bit in the given bitmap, else the head's; an index not below max_index, or no bitmap at
// all, is fatal.
BOOL queueBMX_queued(QUEUEBMX_START *head, BYTE *bitmap, WORD object);

// Every insertion answers FALSE, assigning nothing, when the object is already queued. The
// queueBM and queueDB nodup forms compare nothing more; queueBMX's also refuse an object equal
// to the one at current. queueDB's object indexes must be below 65536 (fatal otherwise).
#define QUEUE_BM_HEAD_P QUEUEBM_START *head,
#define QUEUE_DB_HEAD_P QUEUEDB_START *head,
#define QUEUE_BMX_HEAD_P QUEUEBMX_START *head, BYTE *bitmap,
QUEUE_INSTANCE_DECLARE(BM, __queue, __unqueue, ___unqueue, queueBM_unlink, QUEUE_BM_HEAD_P,
                       WORD object, WORD *object)
QUEUE_INSTANCE_DECLARE(DB, __queue, __unqueue, ___unqueue, queueDB_unlink, QUEUE_DB_HEAD_P,
                       DWORD object, DWORD *object)
QUEUE_INSTANCE_DECLARE(BMX, _queue, _unqueue, __unqueue, _queueBMX_unlink, QUEUE_BMX_HEAD_P,
                       WORD object, WORD *object)

WORD queueBM_insert(QUEUEBM_START *head, WORD object, WORD *start, WORD *end, QUEUE_COMPARE compare,
                    const char *cfile, int line);
WORD queueDB_insert(QUEUEDB_START *head, DWORD object, WORD *start, WORD *end,
                    QUEUE_COMPARE compare, const char *cfile, int line);
WORD queueBMX_insert(QUEUEBMX_START *head, BYTE *bitmap, WORD object, WORD *start, WORD *end,
                     QUEUE_COMPARE compare, const char *cfile, int line);

// The flag argument of the queueBM and queueDB forms is not passed on (callers write 0xFFFF).
#define queueBM_before(h, o, flag, c, s, e) __queueBM_before(h, o, c, s, e, __FILE__, __LINE__)
#define queueBM_after(h, o, flag, c, s, e) __queueBM_after(h, o, c, s, e, __FILE__, __LINE__)
#define unqueueBM(h, o, c, s, e) __unqueueBM(h, o, c, s, e, __FILE__, __LINE__)
#define queueDB_before(h, o, flag, c, s, e) __queueDB_before(h, o, c, s, e, __FILE__, __LINE__)
#define queueDB_after(h, o, flag, c, s, e) __queueDB_after(h, o, c, s, e, __FILE__, __LINE__)
#define unqueueDB(h, o, c, s, e) __unqueueDB(h, o, c, s, e, __FILE__, __LINE__)
#define queueBMX_before(...) _queueBMX_before(__VA_ARGS__, __FILE__, __LINE__)
#define queueBMX_after(...) _queueBMX_after(__VA_ARGS__, __FILE__, __LINE__)
#define unqueueBMX(...) _unqueueBMX(__VA_ARGS__, __FILE__, __LINE__)
