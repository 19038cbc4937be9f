// Index-linked queues: the head and node layouts of every queue kind, and the plain queue of
// 16-bit object indexes. A queue is a head of two node indexes in its owner's record; its
// nodes live in a node pool of the memory table and link by 16-bit index. All queue pools
// share one lock (gate_queue), so no two queue operations of any kind run at once.
#pragma once

#include <cstdint>

#include "exec/msgstore.h"
#include "exec/task.h"
#include "port/wintypes.h"

constexpr WORD NULL_QINDEX = 0xFFFF; // "no node": in a head, a link, an argument, a result

// The head an owner embeds, QUEUE_START {start, end}: both 0xFFFF is an empty queue, exactly
// one of them 0xFFFF a broken one. The executive declares it, since task blocks carry one.

// Layouts other subsystems use for lists they keep in their own tables.
typedef struct {
    WORD start, end, count, limit;
    int64_t timeout;
} QUEUE_START2;
typedef struct {
    DWORD start, end;
} QUEUE_START32;
typedef struct {
    WORD next, prev;
} QUEUE_NODE;

// Nodes: the element, then the links (first node's prev and last node's next 0xFFFF; a
// detached node has both 0xFFFF).
typedef struct queue_tag {
    WORD object;
    WORD next, prev;
} QUEUE;

typedef struct queueDW_tag {
    DWORD object;
    WORD next, prev;
} QUEUE_DW;

typedef struct queueDD_tag {
    uint64_t object;
    WORD next, prev;
} QUEUE_DD;

// A task message as queued: type, body, body length and the time stamp of its queuing.
typedef struct queueMSG_tag {
    WORD type;
    BYTE message[MAX_MESSAGE_LENGTH];
    WORD message_length;
    int32_t gtick;
    WORD next, prev;
} QUEUE_MSG;

constexpr WORD MAX_EVENTMSG_LENGTH = 80;
typedef struct {
    WORD type;
    BYTE message[MAX_EVENTMSG_LENGTH];
    WORD message_length;
} EVENT;
typedef struct queueEvent_tag {
    EVENT object;
    WORD next, prev;
} QUEUE_EVENT;

// A queued configuration record; the queue never touches priority.
constexpr WORD MAX_CFGBUF_LENGTH = 320;
typedef struct queueCFGBUF_tag {
    WORD length; // text bytes kept in message
    WORD source;
    WORD priority;
    WORD mtype;
    WORD action;
    char message[MAX_CFGBUF_LENGTH];
    WORD next, prev;
} QUEUE_CFGBUF;

constexpr WORD MAX_PRMBUF_LENGTH = 32; // bytes
typedef struct {
    WORD length; // bytes
    WORD source;
    DWORD message[MAX_PRMBUF_LENGTH / 4];
} PRMBUF;
typedef struct QUEUE_PRMBUF_tag {
    PRMBUF object;
    WORD next, prev;
} QUEUE_PRMBUF;

// The tally engine's queue entry: the queue copies it whole and compares type and index.
typedef struct {
    BYTE type;     // TALLY_OBJECT_TYPE
    DWORD index;   // DEVIDX
    WORD memidx;   // MEMIDX
    int32_t gtick; // time stamp
} TALLY_QUEUE;
static_assert(sizeof(TALLY_QUEUE) == 16);
typedef struct queueTally_tag {
    TALLY_QUEUE object;
    WORD next, prev;
} QUEUE_TALLY;

// Ordered insertion: pointers to the new element and a node's element; sort: pointers to two
// 16-bit node indexes. Negative, 0 or positive as for qsort.
typedef int (*QUEUE_COMPARE)(const void *a, const void *b);

// The long-queue monitor's threshold (debug flag 0x7C); 0 switches it off. Set by the
// arguments keyword "queue_length_test".
extern DWORD queue_length_test;

// Declares the functions every queue kind has, under its names: S is the suffix written after
// the word "queue" (queueMSG_forward, _queueMSG_after, _unqueueMSG, __unqueueMSG), INS, UNQ and
// STEP the prefixes of the insertion, removal and removal-step names, UNLINK the unlink's name,
// HEAD_P the leading head arguments of the bitmap kinds, IN_P and OUT_P the element arguments.
// What each function does is said for the plain queue below.
#define QUEUE_INSTANCE_DECLARE(S, INS, UNQ, STEP, UNLINK, HEAD_P, IN_P, OUT_P)                     \
    BOOL INS##S##_before(HEAD_P IN_P, WORD current, WORD *start, WORD *end, const char *cfile,     \
                         int line);                                                                \
    BOOL INS##S##_after(HEAD_P IN_P, WORD current, WORD *start, WORD *end, const char *cfile,      \
                        int line);                                                                 \
    BOOL INS##S##_before_nodup(HEAD_P IN_P, WORD current, WORD *start, WORD *end,                  \
                               const char *cfile, int line);                                       \
    BOOL INS##S##_after_nodup(HEAD_P IN_P, WORD current, WORD *start, WORD *end,                   \
                              const char *cfile, int line);                                        \
    BOOL UNQ##S(HEAD_P OUT_P, WORD current, WORD *start, WORD *end, const char *cfile, int line);  \
    BOOL STEP##S(HEAD_P OUT_P, WORD current, WORD *start, WORD *end, void *memory,                 \
                 const char *cfile, int line);                                                     \
    BOOL UNLINK(HEAD_P OUT_P, WORD current, WORD *start, WORD *end);                               \
    BOOL queue##S##_link_before(HEAD_P WORD qindex, WORD current, WORD *start, WORD *end);         \
    BOOL queue##S##_link_after(HEAD_P WORD qindex, WORD current, WORD *start, WORD *end);          \
    BOOL queue##S##_reinsert(WORD new_node, WORD *start, WORD *end);                               \
    WORD queue##S##_forward(OUT_P, WORD current);                                                  \
    WORD queue##S##_reverse(OUT_P, WORD current);                                                  \
    BOOL queue##S##_sort(WORD *start, WORD *end, QUEUE_COMPARE compare);                           \
    BOOL queue##S##_search(HEAD_P IN_P, WORD current);                                             \
    void queue##S##_release(WORD qindex);                                                          \
    BOOL queue##S##_dump(const char *title, BOOL verbose);

// The head arguments of a kind without a bitmap: none.
#define QUEUE_NO_HEAD

// ---- The plain queue: one 16-bit object index per node, nodes from the pool "queue" ----
//
// Insertion links a new node before or after node current; into an empty queue it becomes the
// only node whatever current is. current 0xFFFF on a queue that is not empty, or a broken
// head, is fatal (the program's own fault). FALSE, with a warning, when the node pool cannot
// grow. The nodup forms answer FALSE and change nothing when the node at current holds the
// same element (only that node is compared).
BOOL _queue_before(WORD object, WORD current, WORD *start, WORD *end, const char *cfile, int line);
BOOL _queue_after(WORD object, WORD current, WORD *start, WORD *end, const char *cfile, int line);
BOOL _queue_before_nodup(WORD object, WORD current, WORD *start, WORD *end, const char *cfile,
                         int line);
BOOL _queue_after_nodup(WORD object, WORD current, WORD *start, WORD *end, const char *cfile,
                        int line);
// Removes node current, copies its element out (when object is given) and frees the node.
// FALSE at once for current 0xFFFF; removal from an empty queue is fatal.
BOOL _unqueue(WORD *object, WORD current, WORD *start, WORD *end, const char *cfile, int line);
// The removal step, for a caller that holds the pool locked for access (memory its address).
BOOL __unqueue(WORD *object, WORD current, WORD *start, WORD *end, void *memory, const char *cfile,
               int line);
// Detaches node current without freeing it. FALSE for 0xFFFF; an empty queue is a warning.
BOOL queue_unlink(WORD *object, WORD current, WORD *start, WORD *end);
// Links detached node qindex before/after current (or as the only node of an empty queue).
BOOL queue_link_before(WORD qindex, WORD current, WORD *start, WORD *end);
BOOL queue_link_after(WORD qindex, WORD current, WORD *start, WORD *end);
// Links detached node new_node at the end.
BOOL queue_reinsert(WORD new_node, WORD *start, WORD *end);
// Moves the source from src_item to its end behind dst_item of the destination. FALSE, nothing
// moved, for src_item 0xFFFF or an empty source.
BOOL queue_append_after(WORD dst_item, WORD src_item, WORD *dst_start, WORD *dst_end,
                        WORD *src_start, WORD *src_end);
// Walks a plain queue from its start under one hold of the node pool, for a caller that would
// otherwise step it node by node: keep(object, context) answers whether a node stays, a node
// it refuses is taken out and freed. The objects that stay are copied, in order, to objects (at
// most capacity of them); returns how many were copied. A node linked to itself is fatal.
WORD queue_filter(WORD *start, WORD *end, bool (*keep)(WORD object, const void *context),
                  const void *context, WORD *objects, DWORD capacity);
// Copies node current's element out; returns the next (previous) node, 0xFFFF at the end.
WORD queue_forward(WORD *object, WORD current);
WORD queue_reverse(WORD *object, WORD current);
// Ordered insertion before the first node that compares 0 or less; returns that node when it
// compared equal, else 0xFFFF.
WORD _queue_insert(WORD object, WORD *start, WORD *end, QUEUE_COMPARE compare, const char *cfile,
                   int line);
// Sorts the queue by compare over node indexes; FALSE, queue unchanged, when it holds
// pct_queue nodes or more.
BOOL queue_sort(WORD *start, WORD *end, QUEUE_COMPARE compare);
// TRUE when node current or one after it holds object.
BOOL queue_search(WORD object, WORD current);
// Frees a detached node.
void queue_release(WORD qindex);
// The queue lock in its write form, around walks and several operations taken as one.
void queue_lockw();
void queue_unlockw();
// Writes every queue of the pool to the debug file (only when it is open); TRUE when a walk
// met a node twice (a corrupt queue).
BOOL queue_dump(const char *title, BOOL verbose);
void _queue_node_dump(const char *prefix, WORD qindex);
// A queue's nodes from start, with the calling thread and the head values, to the log.
void queue_object_dump(const char *text, WORD start, WORD end);
// The plain queue dump under the title "Standard queue dump".
void queue_dump_all(BOOL verbose);

#define queue_before(o, c, s, e) _queue_before(o, c, s, e, __FILE__, __LINE__)
#define queue_after(o, c, s, e) _queue_after(o, c, s, e, __FILE__, __LINE__)
#define queue_before_nodup(o, c, s, e) _queue_before_nodup(o, c, s, e, __FILE__, __LINE__)
#define queue_after_nodup(o, c, s, e) _queue_after_nodup(o, c, s, e, __FILE__, __LINE__)
#define unqueue(o, c, s, e) _unqueue(o, c, s, e, __FILE__, __LINE__)
#define queue_insert(o, s, e, cmp) _queue_insert(o, s, e, cmp, __FILE__, __LINE__)
