// Message queues: lists of copied task messages kept in the message element pool and linked
// by 16-bit element indexes, each queue known by its head (front and end, 0xFFFF when empty).
// Every operation works on the pool under its lock (gate_queue).
#pragma once

#include "exec/msgstore.h"
#include "memory/array.h"
#include "port/wintypes.h"

// One queued message.
struct QUEUE_MSG {
    WORD next; // 0xFFFF at the end
    WORD prev; // 0xFFFF at the front
    WORD type;
    BYTE message[MAX_MESSAGE_LENGTH];
    WORD message_length;
    int32_t gtick; // enqueue time, doubled tick
};

// Links a new element after element current: into an empty queue as its only element, after
// the end as the new end, else between current and its successor. Stamps it with the doubled
// tick and copies type and min(length, 240) body bytes. FALSE when no element can be had.
// A head whose ends disagree, or current 0xFFFF on a queue that is not empty, is fatal.
BOOL _queueMSG_after(WORD type, const void *message, WORD length, WORD current, WORD *start,
                     WORD *end, const char *cfile, int line);
// As _queueMSG_after, except FALSE and nothing queued when element current has the same type
// and the same first length body bytes.
BOOL _queueMSG_after_nodup(WORD type, const void *message, WORD length, WORD current, WORD *start,
                           WORD *end, const char *cfile, int line);
// When more than timeout ms have passed since element current's stamp: unlinks it, copies its
// type and length body bytes (when given), frees it and returns TRUE; otherwise FALSE.
BOOL queueMSG_expire(WORD *type, void *message, WORD length, WORD current, WORD *start, WORD *end,
                     int32_t timeout);
// Unlinks element current, copies its type and first length body bytes (when given) and frees
// it. FALSE for current 0xFFFF; an empty queue or a head whose ends disagree is fatal.
BOOL _unqueueMSG(WORD *type, void *message, WORD length, WORD current, WORD *start, WORD *end,
                 const char *cfile, int line);
// Copies element current's type and first message_length body bytes (when given); returns the
// next element's index (0xFFFF at the end, or for an element not in use).
WORD queueMSG_forward(WORD *type, void *message, WORD message_length, WORD current);
// Replaces element current's type and body (at most 240 bytes) in place.
void queueMSG_item_update(WORD type, const void *message, WORD message_length, WORD current);
// Writes every queue element to the log under the title "Standard queue dump".
void queue_dump_all(BOOL verbose);
// Puts the operations above into the executive's message store.
void queueMSG_store_register();

#define queueMSG_after(t, m, l, c, s, e) _queueMSG_after(t, m, l, c, s, e, __FILE__, __LINE__)
#define queueMSG_after_nodup(t, m, l, c, s, e)                                                     \
    _queueMSG_after_nodup(t, m, l, c, s, e, __FILE__, __LINE__)
#define unqueueMSG(t, m, l, c, s, e) _unqueueMSG(t, m, l, c, s, e, __FILE__, __LINE__)
