// Task messages: a task with a message queue is sent typed messages of up to 240 bytes by
// number; each is copied into an element of the shared message pool and linked at the end of
// the receiver's queue. The receiver pends for the next one, optionally together with up to
// four other handles, and is told by the result what woke it.
#pragma once

#include "exec/msgstore.h"
#include "exec/task.h"

constexpr int EXEC_MAX_EVENT = 4;
constexpr DWORD EXEC_MSG_OVERFLOW = 2000; // queued messages above this are reported

// Expiry (ms) that exec_message_setup_ex gives a queue.
extern int32_t exec_message_expiry_time;

// TRUE makes the task's message semaphore (when it has none), FALSE closes it; the queue
// itself is left as it is.
void exec_message_setup(TASKHDL task_no, BOOL setup);
// As exec_message_setup; a queue made here takes nodup, and timeout (ms, 0 none) is set on TRUE
// and cleared on FALSE.
void exec_message_setup_ex2(TASKHDL task_no, BOOL setup, BOOL nodup, int32_t timeout);
void exec_message_setup_ex(TASKHDL task_no, BOOL setup, BOOL nodup);

// Queues a copy of message_length bytes (at most 240) and signals the task. Returns the index
// at the end of the queue afterwards; 0xFFFF with a report for a task without queue or a body
// longer than 240 bytes, and 0xFFFF when the pool refuses the message (nothing queued, no
// signal).
WORD _exec_message_send(TASKHDL task_no, WORD type, const void *message, WORD message_length,
                        const char *cfile, int line);
#define exec_message_send(t, type, m, len) _exec_message_send(t, type, m, len, __FILE__, __LINE__)
// Sends the 4 bytes of n in host byte order.
WORD _exec_message_send_dword(TASKHDL task_no, WORD type, DWORD n, const char *cfile, int line);
#define exec_message_send_dword(t, type, n) _exec_message_send_dword(t, type, n, __FILE__, __LINE__)

// Waits for the task's next message: type and the first message_length bytes of its body are
// copied out. timeout in ms, 0 for ever, -1 not at all. EXEC_RET_MAILBOX_FULL with a message,
// EXEC_RET_MAILBOX_FLAGGED when woken, EXEC_RET_TIMEOUT, EXEC_RET_MAILBOX_EMPTY when polling
// found nothing, EXEC_RET_EVENT_0 + n when extra handle n was signalled. event must have room
// for event_count + 1 handles. elapsed (optional) gets the ms spent, modulo 2^30.
RET_CODE exec_message_pend2(TASKHDL task_no, WORD *type, void *message, WORD message_length,
                            int32_t timeout, int32_t *elapsed, int event_count, HANDLE *event);
RET_CODE exec_message_pend(TASKHDL task_no, WORD *type, void *message, WORD message_length,
                           int32_t timeout, int32_t *elapsed);
// Makes the task's pend return EXEC_RET_MAILBOX_FLAGGED when no message is waiting.
void exec_message_wake(TASKHDL task_no);

// Empties the task's queue (elements back to the pool), closes its message semaphore and
// clears its message flags: the state of a number just handed out.
void exec_message_queue_clear(TASKHDL task_no);
