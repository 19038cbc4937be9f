// The steps the serial display drivers share around their mailboxes and their device queues:
// emptying a mailbox that keeps one pending post, and taking, appending and purging devices on
// a port's queues. Each driver keeps its own port records; only these walks are common.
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
