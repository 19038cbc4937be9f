// The global network's resources and subscriptions: which routers this unit must obtain, the
// router lists and output subscriptions exchanged with the peers and the relay of output
// statuses. Owns the pending list of routers that have no host yet.
#pragma once

#include "memory/array.h"
#include "port/wintypes.h"
#include "queue/queuebm.h"

extern QUEUEBM_START gblnet_pending_resource_list;

void gblnet_resource_init();
// The receivers of every message on a client link and on a server link.
void gblnet_client_receiver(WORD node, char *text, WORD length);
void gblnet_server_receiver(WORD node, char *text, WORD length);
// Routers pending anywhere in the unit or hosted by the node: the client has something to obtain.
BOOL gblnet_resources_wanted(WORD node);

// The manager's part: the remote resources collected at start, the periodic checks and
// requests, and the events of routers and outputs.
void gblnet_remote_resource_collect();
void gblnet_resource_periodic();
void gblnet_manager_resource_event(const WORD *message, WORD words);
// The client task's part: its task messages, the router list request, the waiting
// subscription requests (sent again at most every 10 s; *last_sent is the task's own) and the
// routers of its list that became local.
void gblnet_client_event(WORD node, const WORD *message, WORD words);
BOOL gblnet_resource_request_send(WORD node);
BOOL gblnet_subscription_request_pending(WORD node, LONG *last_sent);
void gblnet_resource_local_check(WORD node);
// Traces the names of the routers pending anywhere and of those the node hosts (debug
// verbosity 0x20 with the global network's flag).
void gblnet_outstanding_resource_dump(WORD node);
// The manager's relay of a changed output to the server nodes subscribed to it.
void gblnet_output_status_forward(MEMIDX output);
// The server task's part: the output's status record queued for its peer; after a dropped
// link, the status of every output the peer subscribed to, written out. FALSE on a failed write.
BOOL gblnet_output_status_send(WORD node, MEMIDX output);
BOOL gblnet_output_status_resend(WORD node);
// The server node's lists drop the outputs whose record no longer lists the node (deleted by a
// configuration change; their index may name another output by now). Takes the queue lock.
void gblnet_server_subscriptions_prune(WORD node);
// The router model's events: posted to the global network's manager (events above 7 are
// ignored; 20 or above is the caller's bug).
void gblnet_event(WORD event, MEMIDX router_index, MEMIDX output_index);
// After an output's crosspoints changed: its status goes to the manager for the subscribers.
void _gblnet_status_update(MEMIDX router_index, MEMIDX output_index, BOOL change, const char *file,
                           int line);
#define gblnet_status_update(r, o, c) _gblnet_status_update(r, o, c, __FILE__, __LINE__)
