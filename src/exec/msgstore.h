// Where the executive keeps task messages: the message element pool and its queue operations
// live in the second tier, which registers them here when the pools are made. Until then
// every operation answers "nothing there" (no element, nothing queued, nothing to take).
#pragma once

#include "port/wintypes.h"

constexpr WORD MAX_MESSAGE_LENGTH = 240;
constexpr WORD NULL_QUEUE_INDEX = 0xFFFF;

struct exec_msg_store_ops {
    // Links a new element (type, min(length, 240) body bytes, stamped with the doubled tick)
    // after element current of the queue whose front and end are *start and *end.
    BOOL (*after)(WORD type, const void *message, WORD length, WORD current, WORD *start,
                  WORD *end, const char *cfile, int line);
    // Unlinks element current when more than timeout ms have passed since its stamp.
    BOOL (*expire)(WORD *type, void *message, WORD length, WORD current, WORD *start, WORD *end,
                   int32_t timeout);
    // Unlinks element current, copying out its type and first length body bytes.
    BOOL (*unqueue)(WORD *type, void *message, WORD length, WORD current, WORD *start, WORD *end,
                    const char *cfile, int line);
    // Reads element current; returns the index of the next element (0xFFFF at the end).
    WORD (*forward)(WORD *type, void *message, WORD message_length, WORD current);
    // Replaces the type and body of element current in place.
    void (*item_update)(WORD type, const void *message, WORD message_length, WORD current);
    // Elements of the message pool in use now.
    DWORD (*used)();
};

extern exec_msg_store_ops exec_msg_store;
