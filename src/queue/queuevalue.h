// Queues of plain values and tally entries: 32-bit values (queueDW: status-device queues,
// web requests, driver lists), 64-bit values (queueDD: device lists of ports) and the tally
// engine's entries (queueTally: dependency queues and the tally change list).
#pragma once

#include <vector>

#include "queue/queue.h"

#define QUEUE_DW_IN_P DWORD object
#define QUEUE_DW_OUT_P DWORD *object
#define QUEUE_DD_IN_P uint64_t object
#define QUEUE_DD_OUT_P uint64_t *object
#define QUEUE_TALLY_IN_P const TALLY_QUEUE *object
#define QUEUE_TALLY_OUT_P TALLY_QUEUE *object

// Values compare equal when equal; tally entries never count as the same neighbour (their
// nodup forms always queue), and search matches type and index only.
QUEUE_INSTANCE_DECLARE(DW, _queue, _unqueue, __unqueue, queueDW_unlink, QUEUE_NO_HEAD,
                       QUEUE_DW_IN_P, QUEUE_DW_OUT_P)
QUEUE_INSTANCE_DECLARE(DD, _queue, _unqueue, __unqueue, queueDD_unlink, QUEUE_NO_HEAD,
                       QUEUE_DD_IN_P, QUEUE_DD_OUT_P)
QUEUE_INSTANCE_DECLARE(Tally, _queue, _unqueue, __unqueue, queueTally_unlink, QUEUE_NO_HEAD,
                       QUEUE_TALLY_IN_P, QUEUE_TALLY_OUT_P)

// Ordered insertion (compare gets pointers to the 32-bit or 64-bit values), as _queue_insert.
WORD queueDW_insert(DWORD object, WORD *start, WORD *end, QUEUE_COMPARE compare, const char *cfile,
                    int line);
WORD queueDD_insert(uint64_t object, WORD *start, WORD *end, QUEUE_COMPARE compare,
                    const char *cfile, int line);
// Append a source tail behind dst_item, as queue_append_after.
BOOL _queue_append_after(WORD dst_item, WORD src_item, WORD *dst_start, WORD *dst_end,
                         WORD *src_start, WORD *src_end);
BOOL queueTally_append_after(WORD dst_item, WORD src_item, WORD *dst_start, WORD *dst_end,
                             WORD *src_start, WORD *src_end);

void queueDW_lockw();
void queueDW_unlockw();
void queueTally_lockw();
void queueTally_unlockw();
// Copies the entries of the tally queue from start, in order, under one hold of the pool (a
// walk by queueTally_forward takes it once a node). FALSE when the links are corrupt (a node
// out of the pool, linked to itself or met twice); entries then holds those read before.
BOOL queueTally_read_all(WORD start, std::vector<TALLY_QUEUE> *entries);

// queueDW: TRUE when node qindex is in the queue; a node found one way and not the other is
// fatal (corrupt links).
BOOL _queue_index_search(const char *text, WORD qindex, WORD *start, WORD *end, const char *cfile,
                         int line);
// queueDW: the queue's links forwards and backwards to the log; the test also stops the
// program when both directions do not count the same nodes.
void _queue_print(const char *text, WORD *start, WORD *end, const char *cfile, int line);
void _queue_test1(const char *text, WORD *start, WORD *end, const char *cfile, int line);

#define queueDW_before(...) _queueDW_before(__VA_ARGS__, __FILE__, __LINE__)
#define queueDW_after(...) _queueDW_after(__VA_ARGS__, __FILE__, __LINE__)
#define queueDW_before_nodup(...) _queueDW_before_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define queueDW_after_nodup(...) _queueDW_after_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define unqueueDW(...) _unqueueDW(__VA_ARGS__, __FILE__, __LINE__)
#define queueDW_index_search(...) _queue_index_search(__VA_ARGS__, __FILE__, __LINE__)
#define queueDW_print(...) _queue_print(__VA_ARGS__, __FILE__, __LINE__)
#define queueDW_test1(...) _queue_test1(__VA_ARGS__, __FILE__, __LINE__)
#define queueDD_before(...) _queueDD_before(__VA_ARGS__, __FILE__, __LINE__)
#define queueDD_after(...) _queueDD_after(__VA_ARGS__, __FILE__, __LINE__)
#define queueDD_before_nodup(...) _queueDD_before_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define queueDD_after_nodup(...) _queueDD_after_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define unqueueDD(...) _unqueueDD(__VA_ARGS__, __FILE__, __LINE__)
#define queueTally_before(...) _queueTally_before(__VA_ARGS__, __FILE__, __LINE__)
#define queueTally_after(...) _queueTally_after(__VA_ARGS__, __FILE__, __LINE__)
#define queueTally_before_nodup(...) _queueTally_before_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define queueTally_after_nodup(...) _queueTally_after_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define unqueueTally(...) _unqueueTally(__VA_ARGS__, __FILE__, __LINE__)
