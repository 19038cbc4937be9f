// Queues of copied messages and records: task messages (queueMSG, time-stamped, the
// executive's message store), untimed messages (queueBuf, same pool), front-panel events
// (queueEvent), configuration records (queueCFGBUF) and parameter blocks (queuePRMBUF).
// Each element is copied in when queued and out when taken; the sender's buffer is free at once.
#pragma once

#include "queue/queue.h"

// Element arguments. Messages and events: the body is cut to 240 (80) bytes and its length
// stored; out, message_length is how many body bytes to copy. Records: the text is kept up to
// the whole 320-byte field with the count kept; out, length is the buffer size, and the text
// is copied (copied = its length) only when it fits, else copied = 0; the other fields always
// come back. Parameter blocks: up to 32 bytes kept with the count kept; out, copied only when
// they fit the buffer of length bytes. Every out pointer may be null.
#define QUEUE_MSG_IN_P WORD type, const void *message, WORD message_length
#define QUEUE_MSG_OUT_P WORD *type, void *message, WORD message_length
#define QUEUE_CFGBUF_IN_P WORD mtype, const char *message, WORD length, WORD source, WORD action
#define QUEUE_CFGBUF_OUT_P                                                                         \
    WORD *mtype, char *message, WORD length, WORD *copied, WORD *source, WORD *action
#define QUEUE_PRMBUF_IN_P const DWORD *message, WORD length
#define QUEUE_PRMBUF_OUT_P DWORD *message, WORD length

// The nodup forms compare type and the first message_length body bytes (messages, events);
// records and parameter blocks are always queued. Search compares type and body (messages,
// events) or the body (parameter blocks); records never match.
QUEUE_INSTANCE_DECLARE(MSG, _queue, _unqueue, __unqueue, queueMSG_unlink, QUEUE_NO_HEAD,
                       QUEUE_MSG_IN_P, QUEUE_MSG_OUT_P)
QUEUE_INSTANCE_DECLARE(Buf, _queue, _unqueue, __unqueue, queueBuf_unlink, QUEUE_NO_HEAD,
                       QUEUE_MSG_IN_P, QUEUE_MSG_OUT_P)
QUEUE_INSTANCE_DECLARE(Event, _queue, _unqueue, __unqueue, queueEvent_unlink, QUEUE_NO_HEAD,
                       QUEUE_MSG_IN_P, QUEUE_MSG_OUT_P)
QUEUE_INSTANCE_DECLARE(CFGBUF, _queue, _unqueue, __unqueue, queueCFGBUF_unlink, QUEUE_NO_HEAD,
                       QUEUE_CFGBUF_IN_P, QUEUE_CFGBUF_OUT_P)
QUEUE_INSTANCE_DECLARE(PRMBUF, _queue, _unqueue, __unqueue, queuePRMBUF_unlink, QUEUE_NO_HEAD,
                       QUEUE_PRMBUF_IN_P, QUEUE_PRMBUF_OUT_P)

// When more than timeout ms have passed since the message at current was queued, removes it
// as unqueueMSG would and answers TRUE; else FALSE and nothing changes (also for 0xFFFF).
BOOL queueMSG_expire(WORD *type, void *message, WORD message_length, WORD current, WORD *start,
                     WORD *end, int32_t timeout);
// Overwrites the type and body of the message at current; its time stamp and place stay.
void queueMSG_item_update(WORD type, const void *message, WORD message_length, WORD current);

// The queue lock's write form, taken through the event and parameter pools.
void queueEvent_lockw();
void queueEvent_unlockw();
void _queue_lock();
void _queue_unlock();
void queuePRMBUF_lock();
void queuePRMBUF_unlock();

// Puts the task-message operations into the executive's message store.
void queueMSG_store_register();

#define queueMSG_before(...) _queueMSG_before(__VA_ARGS__, __FILE__, __LINE__)
#define queueMSG_after(...) _queueMSG_after(__VA_ARGS__, __FILE__, __LINE__)
#define queueMSG_before_nodup(...) _queueMSG_before_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define queueMSG_after_nodup(...) _queueMSG_after_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define unqueueMSG(...) _unqueueMSG(__VA_ARGS__, __FILE__, __LINE__)
#define queueBuf_before(...) _queueBuf_before(__VA_ARGS__, __FILE__, __LINE__)
#define queueBuf_after(...) _queueBuf_after(__VA_ARGS__, __FILE__, __LINE__)
#define queueBuf_before_nodup(...) _queueBuf_before_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define queueBuf_after_nodup(...) _queueBuf_after_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define unqueueBuf(...) _unqueueBuf(__VA_ARGS__, __FILE__, __LINE__)
#define queueEvent_before(...) _queueEvent_before(__VA_ARGS__, __FILE__, __LINE__)
#define queueEvent_after(...) _queueEvent_after(__VA_ARGS__, __FILE__, __LINE__)
#define queueEvent_before_nodup(...) _queueEvent_before_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define queueEvent_after_nodup(...) _queueEvent_after_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define unqueueEvent(...) _unqueueEvent(__VA_ARGS__, __FILE__, __LINE__)
#define queueCFGBUF_after(...) _queueCFGBUF_after(__VA_ARGS__, __FILE__, __LINE__)
#define queueCFGBUF_after_nodup(...) _queueCFGBUF_after_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define unqueueCFGBUF(...) _unqueueCFGBUF(__VA_ARGS__, __FILE__, __LINE__)
#define queuePRMBUF_after(...) _queuePRMBUF_after(__VA_ARGS__, __FILE__, __LINE__)
#define queuePRMBUF_after_nodup(...) _queuePRMBUF_after_nodup(__VA_ARGS__, __FILE__, __LINE__)
#define unqueuePRMBUF(...) _unqueuePRMBUF(__VA_ARGS__, __FILE__, __LINE__)
