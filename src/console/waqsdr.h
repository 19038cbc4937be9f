// The TCP console link's status-device report queue: status devices whose report a connected
// console should get, each at most once. Entries are queued only while a console is active on
// one of the link's servers; the link takes them one at a time.
#pragma once

#include "port/wintypes.h"

// Clears the queue and its membership bits; makes the lock. Once at start.
void waqnet_sdr_init();
// Queues a status device of this unit while a console is active (and the unit is the active
// one of its pair); one already queued stays where it is.
void waqnet_sdr_update_request(DWORD statdev_index);
// Queues the status device a text request names: interface character, port character, address.
// A text of 3 characters or fewer, or one that names no device, is warned about.
void waqnet_sdr_update_request2(const char *message);
// The oldest queued device into *statdev_index; FALSE when the queue is empty.
BOOL waqnet_sdr_take(DWORD *statdev_index);
DWORD waqnet_sdr_queue_length();
// Whether a console is active on one of the TCP console link's servers. The link is not built:
// none is, until it registers its answer here.
extern BOOL (*waqnet_console_active)();
