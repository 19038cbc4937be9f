// The unit's identity among its peers: the AI record (this unit's ID) and the DI record (a
// unit's ID with its new and old address), the decision table that turns a DI record into node,
// file, peer and console changes, the two identity files ("ZEB.ID" and "IP.ID") and the ID
// requested by the arguments file. Owns `cs_address_files` use and the remote-admin refusal.
#pragma once

#include "port/wintypes.h"

// Input flags of a DI record (bits 0-8) and the actions of a `di_logic` row (bits 9-27).
namespace zebnet_di {
constexpr DWORD CRNOD = 0x001; // a unit is added
constexpr DWORD RENIP = 0x002; // a unit's address changes
constexpr DWORD RENID = 0x004; // a unit's ID changes at the same address
constexpr DWORD DELET = 0x008; // a unit is removed
constexpr DWORD DIF = 0x010;   // the record's address is not this unit's
constexpr DWORD MAT = 0x020;   // it is this unit's
constexpr DWORD CONS = 0x040;  // from a console or this unit's own node edits
constexpr DWORD FILE = 0x080;  // from the address file
constexpr DWORD ZEBN = 0x100;  // from a peer unit
constexpr DWORD INPUTS = 0x1FF;

constexpr DWORD UD_CONS = 0x00000200; // IP reports of all nodes to the consoles
constexpr DWORD UD_RIPF = 0x00000400; // remote address records
constexpr DWORD DL_RIPF = 0x00000800; // (no row uses it)
constexpr DWORD DA_RIPF = 0x00001000; // (no row uses it)
constexpr DWORD UD_LIPF = 0x00002000; // this unit's address records
constexpr DWORD UD_LIDF = 0x00004000; // the unit ID file; restart when the ID changed
constexpr DWORD UD_ZEBN = 0x00008000; // forward the change to peers
constexpr DWORD KR_ZEBN = 0x00010000; // shut the links to the unit of the old address
constexpr DWORD KL_ZEBN = 0x00020000; // shut this unit's links to all peers
constexpr DWORD KR_ZEBI = 0x00040000; // shut the interface to the unit of the old address
constexpr DWORD IP_NODE = 0x00080000;
constexpr DWORD ID_NODE = 0x00100000;
constexpr DWORD CR_NODE = 0x00200000;
constexpr DWORD DL_NODE = 0x00400000; // remove the node of the old address
constexpr DWORD DA_NODE = 0x00800000; // (no row uses it)
constexpr DWORD IP_LNOD = 0x01000000;
constexpr DWORD ID_LNOD = 0x02000000;
constexpr DWORD CR_LNOD = 0x04000000;
constexpr DWORD UD_SOCK = 0x08000000; // change this unit's address
} // namespace zebnet_di

constexpr int DI_LOGIC_ROWS = 24;
// The DI decision table, searched in order for the row whose low 9 bits equal the flags.
extern const DWORD di_logic[DI_LOGIC_ROWS];

constexpr WORD DI_RECORD_LENGTH = 17; // unit ID character, new and old address in 8 hex digits
constexpr WORD AI_RECORD_LENGTH = 3;  // "ID" and the unit ID character

// Everything the identity records do outside this file, so that tests can record it in one
// order. Node operations are the node table's, peer and console reports the update queues',
// shutdowns and connect the links', files the configuration store's, restarts the core's.
struct zebnet_identity_ops {
    // Node table.
    void (*local_node_check)();
    DWORD (*local_ip)();            // the unit-network interface's address; 0 or 0xFFFFFFFF: none
    WORD (*node_find)(DWORD ip);    // node of that address, 56 none
    WORD (*node_id_find)(DWORD ip); // unit ID of that address, 56 none
    void (*node_rename)(WORD id, DWORD new_ip, DWORD old_ip);
    WORD (*local_node_assign)(WORD id, DWORD new_ip);         // the previous ID
    WORD (*node_assign)(WORD id, DWORD new_ip, DWORD old_ip); // the previous ID
    WORD (*node_id_assign)(WORD id, DWORD ip);                // the previous ID
    void (*node_remove)(DWORD ip);
    void (*ip_address_properties)(DWORD ip, BOOL *local, BOOL *zebnet);
    BOOL (*new_node)(WORD node, BOOL value); // the mark it replaced
    BOOL (*node_configured)(DWORD ip);       // the configuration names the unit of that address
    // The 17-character record of a node into buffer (node 56: the first of the list); its
    // length, 0 for an empty list; *node the node written, *next its successor (56 after the
    // last).
    WORD (*node_record)(char *buffer, WORD size, WORD *node, WORD *next);
    void (*port_lock)();
    void (*port_unlock)();
    void (*partner_list_refresh)();
    void (*local_node_setup)();
    // Links.
    void (*connect)();
    void (*netdevice_interface_shutdown)(DWORD ip);
    void (*local_netdevice_shutdown)();
    void (*remote_netdevice_shutdown)(DWORD ip);
    // Peers and consoles.
    void (*console_ipr_update_request)();
    void (*ipr_update_request)(WORD node, WORD id, DWORD new_ip, DWORD old_ip);
    void (*ipr_update_request_all)(WORD id, DWORD new_ip, DWORD old_ip);
    // Files.
    BOOL (*record_store)(WORD mtype, const char *record, WORD length, WORD source);
    BOOL (*record_delete)(WORD mtype, const char *record, WORD length);
    BOOL (*write_local_id)(const char *record);
    // Changeover and restarts.
    void (*xover_setup_check)();
    void (*timed_reboot)(int32_t ms);  // waits in the calling task
    void (*timed_reboot2)(int32_t ms); // in a task of its own
    void (*reboot)();
    void (*change_IP_address_request)(DWORD ip);
};
extern zebnet_identity_ops identity_ops;
// Puts the real operations back (tests that recorded call it first).
void zebnet_identity_ops_reset();

// The DI record handler: message_buffer holds the 17-character body; *message_length (when
// given) gets 17. TRUE always; a body that is not a DI record is refused with a warning.
BOOL TCPIP_address_create(char *message_buffer, WORD *message_length, WORD content_length,
                          WORD message_source, WORD message_priority);
// The AI record handler: a console gives one unit ID character (*message_length gets 1), every
// other source "ID" and the character. TRUE always.
BOOL zeb_interface_no_assign(char *message_buffer, WORD *message_length, WORD content_length,
                             WORD message_source, WORD message_priority);

// The ID the arguments file asks for ("zeb-id="): taken, written to "ZEB.ID" and the program
// restarted at once when it differs from this unit's. TRUE when it started the restart.
BOOL comm_interface_no_change();

// Record maintenance (IDs 56 and addresses 0 or 0xFFFFFFFF mean none). The local form
// returns TRUE when this unit's ID or address changed.
void comm_update_remote_address_files(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip);
BOOL comm_update_local_address_files(WORD new_id, WORD old_id, DWORD new_ip, DWORD old_ip);
// A peer learnt at run time (node), or, with 56 after the configuration load, every node:
// stores the address record of each peer node still marked new.
void comm_setup_remote_address_files(WORD node);
// Deletes the record of every peer node.
void clear_remote_address_files();
// This unit's unit-network address changed in its network settings: the peers are told, the
// link to the old address shut and the local records moved to the new address.
void zebnet_unit_address_change(DWORD new_ip, DWORD old_ip);

// Remote administration by peer units (their "ZREBOOT", file transfers, AI and DI records of
// any form) is honoured only with "zebnet_remote_admin" on and only from a unit the
// configuration names. The unit network's gate (net/gate.h) refuses it first; the handlers'
// checks here are the second line.
// The peer whose record the calling thread executes: its receive task sets it around each
// record (0: none known).
void zebnet_record_peer_set(DWORD ip);
DWORD zebnet_record_peer();
// Why a peer's remote administration is refused (a short text), or null when the setting allows
// it and the peer is a configured unit. Reports nothing.
const char *zebnet_remote_admin_refusal(DWORD peer_ip);
// TRUE when the setting allows it and the peer is a configured unit; otherwise a warning naming
// what and the peer, and FALSE.
BOOL zebnet_remote_admin_allowed(const char *what, DWORD peer_ip);
// A peer's "ZREBOOT": the unit restarts when remote administration is allowed.
void zebnet_remote_reboot(DWORD peer_ip);
