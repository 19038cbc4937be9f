// The unit network's node table: 56 records, each binding a unit ID to an IPv4 address and
// holding that unit's link connections, update queues, link state, transmit buffer and partner
// list. Owns the table, its free stack and node list, the old-address entries, the partner
// lists, the node write queue and the locks of the unit network's shared data.
#pragma once

#include <atomic>

#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "queue/queue.h"

constexpr WORD MAX_ZEB_NODE = 56; // node numbers 0 to 55; 56 is "none"
constexpr WORD MAX_ZEB_ID = 56;   // unit IDs 0 to 55; 56 is "not set"
constexpr WORD ZEBNET_MAX_NODES = MAX_ZEB_NODE;
constexpr DWORD ZEBNET_NO_ADDRESS = 0xFFFFFFFF; // a record not in use
constexpr WORD ZEBNET_NO_SOCKET = 0xFFFF;
constexpr WORD ZEBNET_NO_TASK = 512;
constexpr WORD ZEBNET_TXMSG_BUFFER_SIZE = 1024;

// One link connection.
struct ZEBNET_HDLR {
    WORD socket;  // 0xFFFF none
    WORD task_no; // 512 none
};

enum ZEBNET_NODE_STATE {
    NDS_IDLE = 0,
    NDS_START = 1,
    NDS_RUN = 2,
    NDS_RESET = 3,
    NDS_SHUTDOWN = 4
};
enum ZEBNET_CFGRQ_STATE { CFGRQ_IDLE = 0, CFGRQ_REQ = 1, CFGRQ_DONE = 2 };

// Bits of request_flag: the link's pending requests.
constexpr DWORD ZRQ_XPT = 1u << 0; // send all shared crosspoints again
constexpr DWORD ZRQ_SIG = 1u << 1; // send all signals again
constexpr DWORD ZRQ_SDR = 1u << 2; // send all status-device reports again
constexpr DWORD ZRQ_HLO = 1u << 3; // a hello reply is owed
constexpr DWORD ZRQ_DED = 1u << 4; // the peer announced that its link ends
constexpr DWORD ZRQ_KIL = 1u << 5; // this unit's links to the peer are to end
constexpr DWORD ZRQ_CON = 3u << 6; // two-bit round counter of the transmit process
constexpr DWORD ZRQ_CON_SHIFT = 6;
constexpr DWORD ZRQ_ERS = 1u << 8;  // the node is to be erased
constexpr DWORD ZRQ_RST = 1u << 9;  // the refreshes are to restart
constexpr DWORD ZRQ_ORQ = 1u << 10; // send all output requests again
constexpr DWORD ZRQ_TXR = 1u << 11; // the transmit task must restart
constexpr DWORD ZRQ_RXR = 1u << 12; // the receive task must restart

struct ZEBNET_NODE {
    WORD id;              // unit ID 0 to 55; 56 while not set
    DWORD cur_ip_address; // 0xFFFFFFFF when the record is not in use
    ZEBNET_HDLR txhdlr;
    ZEBNET_HDLR rxhdlr;
    QUEUE_NODE ip_list; // links of the node list; 56 ends it
    QUEUE_START msg_queue;
    QUEUE_START xpt_queue;
    QUEUE_START sdr_queue;
    QUEUE_START orq_queue;
    QUEUE_START dimsg_queue;
    WORD msg_queue_count, xpt_queue_count, sdr_queue_count, orq_queue_count, dimsg_queue_count;
    MAILBOX update_wait;     // wakes the transmit task
    MAILBOX kick_reply_wait; // wakes the server-role transmit task
    LONG ck_elapsed, ck_gtick;
    WORD zebcona_txbuf; // console buffer carrying this node's IP report; 0xFFFF none
    BOOL new_node;      // the DI record still has to go to the remote address file
    BOOL client;        // this unit is the link's client (its own address is the lower one)
    BOOL cfg_transfer_done;
    BOOL cfg_transfer_permitted;
    BOOL console_configuring;
    BOOL console_online;
    WORD console_detected;
    COMLEDH comled_handle; // 0xFFFF none
    DWORD request_flag;    // ZRQ_* bits
    WORD new_socket;       // accepted connection waiting for the transmit task; 0xFFFF none
    int reply_request;
    CRITICAL_SECTION cs; // sockets, task numbers and state
    // Changed under cs; the node list's walks (the front panel's reports) read it under the
    // list's locks alone, so it is read and written whole.
    std::atomic<ZEBNET_NODE_STATE> state;
    ZEBNET_CFGRQ_STATE cfg_refresh_state;
    LONG offline_timer, offline_timer_gtick;
    LONG txmsg_period, txmsg_count, txmsg_gtick;
    BYTE txmsg_buffer[ZEBNET_TXMSG_BUFFER_SIZE];
    WORD txmsg_put;
    QUEUE_START partner_list;         // node numbers of the redundancy partners
    CRITICAL_SECTION cs_partner_list; // guards partner_list
    // Named by the configuration (a "DI" record, the address file, this unit's own node). Only
    // such a node is a partner, keeps its ID against a handshake's claim and is never expired;
    // any other node is a guest taken from loopback or with "zebnet_open".
    // Set under the list's locks as the configuration names the node; read under the node's
    // own lock by its link tasks, so it is read and written whole.
    std::atomic<BOOL> configured;
    BOOL linked;      // a handshake has finished once (the link reached NDS_RUN)
    LONG guest_gtick; // when a guest node was made
    // The record types (bit = type) refused from the partner during the transfer now running:
    // each is warned about once a transfer.
    uint64_t transfer_refusals;
};

// The address a node had before it was last re-addressed.
struct ZEBNET_NODE_OLD_IP_ADDRESS {
    WORD node;
    DWORD ip_address; // 0xFFFFFFFF none
    LONG opia_elapsed;
    LONG opia_gtick;
};

// Entry of a unit list handed to other subsystems.
struct UIP_IDIP {
    BYTE id;   // the node's unit ID
    DWORD ipa; // its IPv4 address, first octet in the top byte
    WORD state;
};

enum MYNODECODE { NODEUNKNOWN = 0, NODEMINE = 1, NODENOTMINE = 2 };
enum MYIPCODE { IPUNKNOWN = 0, IPMINE = 1, IPNOTMINE = 2 };

extern ZEBNET_NODE zebnet_node[MAX_ZEB_NODE];
extern WORD zebnet_nodefreelist[MAX_ZEB_NODE];
extern WORD zebnet_nodetop; // entries on the free stack
extern QUEUE_START zebnet_ip_list;
extern WORD zebnet_local_node; // 56 until local node set-up finds it
extern BOOL zebnet_bogus_interface_id_allowed;
extern ZEBNET_NODE_OLD_IP_ADDRESS zebnet_node_old_ip_address[MAX_ZEB_NODE];
extern WORD number_zebnet_node_old_ip_address;
extern QUEUE_START zebnet_node_write;

extern RW_SEMAPHORE rws_zebnet_port_lock; // level 0x70
extern RW_SEMAPHORE rws_iplist_lock;      // level 0x71: the node list
extern RW_SEMAPHORE rws_remote_update;    // level 0x72: node contents the queues touch

// A node's request bits: set and cleared by the link's tasks, the queues and the console without
// the node lock, each bit on its own.
inline DWORD zebnet_request_flags(WORD node) {
    return __atomic_load_n(&zebnet_node[node].request_flag, __ATOMIC_RELAXED);
}
inline void zebnet_request_set(WORD node, DWORD bits) {
    __atomic_or_fetch(&zebnet_node[node].request_flag, bits, __ATOMIC_RELAXED);
}
inline void zebnet_request_clear(WORD node, DWORD bits) {
    __atomic_and_fetch(&zebnet_node[node].request_flag, ~bits, __ATOMIC_RELAXED);
}

// Start: every record cleared, the free stack full (0 on top), the list, the old addresses and
// the write queue empty, the locks and mailboxes set up. Called again by tests for a fresh table.
void zebnet_node_table_init();
// The locks, mailboxes and an empty table made once, for callers that may come first.
void zebnet_node_locks_ready();

// ---- Binding units to nodes ----
// The node with old_ip (when not 0), else the one with new_ip (when not 0), takes new_id and
// new_ip; with none a node is created. The node's previous ID; 56 for a new node or on failure.
WORD _zebnet_node_assign(WORD new_id, DWORD new_ip, DWORD old_ip, const char *file, int line);
#define zebnet_node_assign(id, new_ip, old_ip)                                                     \
    _zebnet_node_assign(id, new_ip, old_ip, __FILE__, __LINE__)
void zebnet_node_rename(WORD id, DWORD new_ip, DWORD old_ip);
// Also sets my_interface_no. The local node's previous ID, 56 without an own address.
WORD zebnet_local_node_assign(WORD new_id, DWORD new_ip);
WORD zebnet_node_id_assign(WORD new_id, DWORD ip);
WORD _zebnet_node_id_set(WORD node, WORD new_id, const char *file, int line);
#define zebnet_node_id_set(node, id) _zebnet_node_id_set(node, id, __FILE__, __LINE__)
WORD _zebnet_node_id_reset(WORD node, const char *file, int line);
#define zebnet_node_id_reset(node) _zebnet_node_id_reset(node, __FILE__, __LINE__)
// A cleared node appended to the node list, or 56; the ID is not stored.
WORD _zebnet_node_create(WORD id, int line);
#define zebnet_node_create(id) _zebnet_node_create(id, __LINE__)
void zebnet_node_clear(WORD node);
// A node for a guest (an address the configuration does not name) that connected: made only
// while more than ZEBNET_GUEST_RESERVE nodes stay free, so that guests never take the nodes the
// configured units need. The node, or 56 (nothing made).
constexpr WORD ZEBNET_GUEST_RESERVE = 8;
WORD zebnet_guest_node_create(DWORD ip);
// TRUE when a node of the address exists and the configuration names it.
BOOL zebnet_node_configured(DWORD ip);
void zebnet_node_delete(WORD node);
void zebnet_node_remove(DWORD ip);
void zebnet_local_node_setup();
void zebnet_local_node_check();

// ---- Queries ----
WORD zebnet_node_find(DWORD ip);
// 8 hexadecimal digits read as the address.
WORD zebnet_node_find_str(const char *text);
WORD zebnet_node_id_find(DWORD ip);
WORD zebnet_node_find_with_old_ip_address(DWORD ip);
// TRUE when the node has an address and a unit ID; either output may be null.
BOOL zebnet_node_address(WORD node, WORD *id, DWORD *ip);
// Walk of the node list: node 56 starts at the first; next is 56 after the last.
BOOL zebnet_node_info(WORD *id, DWORD *ip, WORD node, WORD *next);
// Clears the 56 entries of list and fills one per listed node; the count.
WORD zebnet_node_getlist(UIP_IDIP *list, BOOL check_ip);
MYNODECODE is_my_node(WORD node);
MYIPCODE is_my_ip_address(DWORD ip);
// Stores value in new_node; the value it replaced.
BOOL zebnet_new_node(WORD node, BOOL value);
WORD zebnet_IP_report_status(WORD node);
void zebnet_IP_report_start(WORD node, WORD txbuf);
// This unit's address on a network device (host order); 0xFFFFFFFF when there is none.
DWORD _zebnet_get_local_IPDW(WORD device);
DWORD zebnet_get_all_local_IPDW(BOOL first_call);
void zebnet_ip_address_properties(DWORD ip, BOOL *local, BOOL *zebnet);
// The unit network interface's own address; 0 when it has none.
DWORD zebnet_own_ip_address();

// ---- Partners ----
BOOL zebnet_partner(WORD node);
BOOL zebnet_partner2(DWORD ip);
BOOL zebnet_partner_check(WORD node1, WORD node2);
BOOL zebnet_partner_retrieve(WORD node, WORD *partner, WORD *current);
WORD zebnet_partner_retrieve2(WORD node);
void zebnet_partner_list_update(WORD dst_node, WORD src_node);
void zebnet_partner_list_clear(WORD node);
void zebnet_partner_list_refresh();

// ---- Node list over the table, linked through ip_list ----
void zebnet_nodelist_queue_after(ZEBNET_NODE *table, WORD new_member, WORD queue_member,
                                 WORD *start, WORD *end);
void zebnet_nodelist_queue_before(ZEBNET_NODE *table, WORD new_member, WORD queue_member,
                                  WORD *start, WORD *end);
void zebnet_nodelist_unqueue(ZEBNET_NODE *table, WORD member, WORD *start, WORD *end);
WORD zebnet_nodelist_queue_forward(ZEBNET_NODE *table, WORD member);
WORD zebnet_nodelist_queue_reverse(ZEBNET_NODE *table, WORD member);

// ---- Node write queue: unit additions and deletions executed as DI records ----
void zebnet_node_write_init();
void zebnet_node_write_queue(WORD id, DWORD ip, BOOL del);
void zebnet_node_write_execute();

// ---- Port lock ----
void _zebnet_port_lock(int line);
void _zebnet_port_unlock(int line);
#define zebnet_port_lock() _zebnet_port_lock(__LINE__)
#define zebnet_port_unlock() _zebnet_port_unlock(__LINE__)
