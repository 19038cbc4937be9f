// The TCP console link's IP report queue: unit-network nodes whose address a connected console
// should learn, each queued at most once per server of the link.
#pragma once

#include "comm/comerr.h"
#include "port/wintypes.h"

// Empties every server's queue; makes the lock. Once at start.
void waqnet_ipr_init();
// Queues node for every server whose console is active; a node out of range is warned about.
void waqnet_ipr_update_request(WORD zebnode);
// Builds and sends one queued IP report of server user on socket, unescaped. The send's
// result; COMERR_OK when nothing was sent.
COMERR _waqnet_ipr_update_transmit(WORD txtcp_user, WORD socket, int user);
DWORD waqnet_ipr_queue_length(int user);
void waqnet_ipr_clear_queue(int user);
