// The global network's peers: 64 node records in a client or a server role, the free-node
// stack, the client and server node lists in order of definition, the partner pairs, the
// listening port, the task messages and the locks. Definitions and node lists change only in
// the manager task; a node's socket and transmit buffer belong to its own task.
#pragma once

#include <atomic>

#include "core/comled.h"
#include "exec/task.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "queue/queuebm.h"
#include "router/router.h"

constexpr WORD MAX_GBLNET_NODE = 64; // node indexes 0 to 63; 64 is "none"
constexpr WORD GBLNET_NO_NODE = MAX_GBLNET_NODE;
constexpr WORD GBLNET_PORT = 10004;
constexpr WORD GBLNET_NO_SOCKET = 0xFFFF;
constexpr WORD GBLNET_NO_TASK = 512;
constexpr DWORD GBLNET_NO_ADDRESS = 0xFFFFFFFF;
constexpr WORD TXMSG_BUFFER_SIZE = 2048;
constexpr WORD GBLNET_RXMSG_SIZE = 2048;
// A server node without a link and without subscribed outputs for longer than this goes back
// to the free stack, so peers that connected once cannot use up the table.
constexpr LONG GBLNET_SERVER_NODE_IDLE_LIMIT = 60000;
constexpr WORD GBLOCK_MGNR = 0; // the manager's index of each lock pair
constexpr WORD GBLOCK_NODE = 1; // the node tasks'

// Task message events: word 0 the word count, word 1 the event, then the arguments; a 32-bit
// address as two words, high half first.
// The router model's own events (1 to 4, 6, 7) come with its header.
enum GBLEVT : WORD {
    GBLEVT_ROUTER_STARTUP = 0,
    GBLEVT_OUTPUT_DELETE = 5,
    GBLEVT_CLIENT_RSCREQ = 8,
    GBLEVT_CLIENT_RSCDEL = 9,
    GBLEVT_DEL_RESOURCE = 10,
    GBLEVT_NEW_RESOURCE = 11,
    GBLEVT_NEW_LOCAL_RESOURCE = 12,
    GBLEVT_CHG_RESOURCE = 13,
    GBLEVT_CLIENT_RSCNUL = 14,
    GBLEVT_CLNTDEF = 15,
    GBLEVT_CLNTDEF2 = 16,
    GBLEVT_SRVRDEF = 17,
    GBLEVT_SRQLIST = 18,
    GBLEVT_PARTNER_DEF = 19,
    MAX_GBLNET_EVENT = 0x50,
};
constexpr WORD GBLNET_MSGTYPE = 31; // EXECMSG_DEVICE_EVENT
constexpr WORD GBLNET_MGR_MESSAGE = 20;
constexpr WORD GBLNET_SRV_MESSAGE = 20;
constexpr WORD GBLNET_CLT_MESSAGE = 240;
extern const char *const gblnet_event_name[20];

struct GBLNET_NODE {
    DWORD ip_address;  // 0xFFFFFFFF unset
    DWORD ip_address2; // the peer's redundancy partner, 0xFFFFFFFF none
    WORD partner_node_index;
    char ip_address_string[16];
    WORD task_no;
    WORD socket;
    WORD new_socket;
    COMLEDH comled_handle;
    QUEUEBM_START clnt_rsc_list; // routers hosted by the peer (client nodes)
    QUEUEBM_START clnt_srq_list; // outputs waiting for the peer's subscription reply
    QUEUEBM_START srvr_opu_list; // outputs the peer subscribed to (server nodes)
    QUEUEBM_START srvr_urq_list; // subscribed outputs whose first status is still to go
    BOOL client_node;
    BYTE txmsg_buffer[TXMSG_BUFFER_SIZE];
    WORD txmsg_put;
    CRITICAL_SECTION rws_gblnet[2]; // the node's lock pair (0x46, 0x47)
    DWORD ThreadID;                 // the client task's thread; 0xFFFFFFFF otherwise
    WORD flag_startup;
    WORD flag_reset;
    // The partial message of the link: kept across receive calls, so a message split over
    // several calls is joined.
    char rxmsg[GBLNET_RXMSG_SIZE];
    WORD rxmsg_put;
    LONG idle_since; // tick since which a server node has had no link
    BOOL retire;     // the manager gives the node back: its task ends
};

extern GBLNET_NODE gblnet_node[MAX_GBLNET_NODE];
extern WORD gblnet_nodetop;
// Read by the router model's threads and the accept thread as they post to the manager.
extern std::atomic<WORD> gblnet_manager_task_no;
extern DWORD gblnet_manager_ThreadID;
extern WORD gblnet_server_socket;
// ms of the settle window after definitions; counted by the manager, read by the node tasks.
extern std::atomic<LONG> gblnet_startup;

// Start: the tables, locks, lists, the free stack (node 0 handed out first) and the hold-off.
// Called again by tests for fresh tables while no global network task runs.
void gblnet_init();
// Starts the global network once: the manager task and the listener on port 10004. FALSE when
// the manager already exists.
BOOL gblnet_setup();
// Definition-file handlers: a client node (p2 0) or a pair of client nodes that are partners;
// a partner pair among the units that connect here.
void gblnet_clnt_define(WORD line, char *str1, char *str2, DWORD p1, DWORD p2, DWORD p3);
void gblnet_partner_define(WORD line, char *str1, char *str2, DWORD p1, DWORD p2, DWORD p3);
// The listener's accept callback.
void gblnet_server_callback(WORD socket, WORD event_code);

// ---- Manager-task operations ----
void gblnet_clnt_define_execute(WORD lockusr, DWORD ip, DWORD ip2);
void gblnet_srvr_define_execute(WORD lockusr, DWORD ip, WORD socket);
void gblnet_partner_define_execute(DWORD ip1, DWORD ip2);
BOOL gblnet_partner_server_lookup(WORD lockusr, DWORD ip, DWORD *partner_ip, WORD *partner_node);
// Gives back server nodes that have had no link for longer than the limit and carry no
// subscription: their tasks end and the nodes return to the free stack.
void gblnet_server_node_expire();

// ---- Lookups and posting ----
// The first node of the client (client TRUE) or server list with that address and role; 64.
WORD gblnet_node_find(WORD lockusr, BOOL client_list, DWORD ip, BOOL client);
WORD gblnet_find_next_client(WORD lockusr, WORD start);
// Node indexes of a list in order of definition; the count.
WORD gblnet_node_list(BOOL client_list, WORD *nodes);
// Nodes left on the free stack.
WORD gblnet_free_nodes();
void _gblnet_manager_task_post(WORD count, const WORD *message);
void gblnet_node_task_post(WORD node, WORD count, const WORD *message);
void gblnet_client_task_list_post(WORD lockusr, WORD count, const WORD *message);

void gblnet_queue_lock(WORD lockusr);
void gblnet_queue_unlock(WORD lockusr);
void gblnet_node_lock(WORD node);
void gblnet_node_unlock(WORD node);

// Front-panel walk of the client or server list from index 0xFFFF: the next index or 0xFFFF.
WORD gblnet_get_node_client_uip(WORD index, DWORD *ip, WORD *flags, WORD *count);
WORD gblnet_get_node_server_uip(WORD index, DWORD *ip, WORD *flags, WORD *count);

// This unit's address on the global network's interface; 0 when it has none.
DWORD gblnet_local_address();

// ---- Debug page ----
// One-byte counters of the task messages handled, per event code: per node by its task, and
// for the manager. Read and cleared by the debug page.
extern std::atomic<BYTE> gblnet_debug_event[MAX_GBLNET_NODE][MAX_GBLNET_EVENT];
extern std::atomic<BYTE> gblnet_debug_mgr_event[MAX_GBLNET_EVENT];
// Counts an event of a node's task (node 64: the manager's); codes out of range are not kept.
void gblnet_debug_event_count(WORD node, WORD event);
void gblnet_debug_counters_clear();
// A node's line of the debug page (nodes 0 to 63), mode 0 or 1 (with its partner).
void gblnet_dump_node(WORD debug_dump_port, WORD index, char *output_buffer,
                      WORD output_buffer_size, WORD mode);
