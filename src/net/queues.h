// The unit network's update queues: what the rest of the system tells the peer units. Each
// request decides which peers must hear of a change and queues an entry for each in its node
// record (crosspoints, status devices, direct messages, message updates); the peer's transmit
// task takes one entry per pass through the matching execute, which builds the message. The
// refresh walks send the complete shared state after a link comes up. Crosspoint and
// status-device entries are coalesced: an element waits at most once per peer and is sent with
// its state at the time it is taken.
#pragma once

#include "comm/comerr.h"
#include "memory/array.h"
#include "port/wintypes.h"

#include <string>
#include <vector>

constexpr WORD ZEBNET_MSG_BUFFER_SIZE = 1024;

// One message waiting in a direct-message or message-update queue (pool "tcpip_buffer").
struct TCPIP_BUFFER {
    WORD length;
    WORD timestamp; // low 16 bits of the tick time when queued
    char buffer[ZEBNET_MSG_BUFFER_SIZE];
};

// Registers the message buffer's size with the memory table (before the pools are made).
BOOL zebnet_queues_record_size_register();

// ---- Crosspoints of shared router outputs ("DO") ----
void zebnet_xpt_update_request(MEMIDX output_index);
WORD zebnet_xpt_update_execute(WORD node, char *buffer, WORD size);
WORD zebnet_xpt_update_refresh(WORD node, MEMIDX *output_index);
WORD zebnet_xpt_background_refresh(WORD node, MEMIDX *output_index);

// ---- Status-device reports ("SR"), to peers that asked for consoles ----
void zebnet_sdr_update_request(DWORD statdev_index);
WORD zebnet_sdr_update_execute(WORD node, char *buffer, WORD size);
// *statdev_index 0 starts the walk.
WORD zebnet_sdr_update_refresh(WORD node, DWORD *statdev_index);

// ---- Direct messages: no condition on the link or the changeover ----
BOOL zebnet_dimsg_update_queue(WORD node, const char *message, WORD length);
void zebnet_dimsg_update_request(const char *message, WORD length, BOOL include_partners);
WORD zebnet_dimsg_update_execute(WORD node, char *buffer, WORD size);

// ---- Message updates: only to peers whose link runs ----
void _zebnet_msg_update_request(const char *message, WORD length, BOOL include_partners);
void zebnet_msg_update_request2(const char *message, WORD length);
void zebnet_msg_update_queue(WORD node, const char *message, WORD length);
WORD zebnet_msg_update_execute(WORD node, char *buffer, WORD size);

// ---- Configuration records typed at a console, the external port or the web channel ----
void zebnet_cfg_update_request(const char *record, WORD length, WORD source,
                               BOOL (*handler)(char *, WORD *, WORD, WORD, WORD));
// Sees each record offered to the peers before it is shared (for tests); none by default.
extern void (*zebnet_cfg_update_observer)(const char *record, WORD length, WORD source);

// ---- Variables ("VC"), signals ("SG"), input and output names ("IN", "ON") ----
void zebnet_variable_update_request(const char *name);
// Sees each changed variable offered to the peers (for tests); none by default.
extern void (*zebnet_variable_update_observer)(const char *name);
void zebnet_signal_connect(const char *signal_name, BOOL connect, const char *source_router,
                           const char *source_output, WORD destination_count,
                           const char *destinations);
WORD zebnet_signal_update_refresh(WORD node, MEMIDX *signal_index);
void _zebnet_IO_name_update(BOOL isoutput, MEMIDX router_index, MEMIDX IO_index,
                            const char *short_name, WORD short_name_length, const char *long_name,
                            WORD long_name_length, const char *file, int line);

// ---- Web user definitions to the partners ----
void zebnet_wapi_user_refresh_request();
void zebnet_wapi_user_refresh_execute();

// ---- IP reports ("DI"): a unit's ID with its new and old address, as direct messages ----
void zebnet_ipr_update_request(WORD node, WORD id, DWORD new_ip, DWORD old_ip);
void zebnet_ipr_update_request_all(WORD id, DWORD new_ip, DWORD old_ip);
// The report of one node (old address 0) for the console link; its length, 0 when none.
WORD zebnet_build_ipr_report(WORD node, char *buffer, WORD size);
void zebnet_console_ipr_update_request();
void zebnet_ipr_remote_rename(WORD new_id, DWORD new_ip, BOOL change_id);

// ---- Node commands, sent at once while the configuration console is online ----
void zebnet_newfiles();
void zebnet_dosboot();
void zebnet_reboot();
void zebnet_ll3();

// ---- Output requests: none are sent ----
void zebnet_output_request(MEMIDX output_index);
WORD zebnet_output_request_refresh(WORD node, MEMIDX *output_index);

// A deleted node's five queues emptied, their buffers given back. The caller holds
// rws_remote_update; coalescing bits left set are ignored once the queue is empty.
void zebnet_node_queues_empty(WORD node);

// Test views: each direct message given to zebnet_dimsg_update_queue (newest last, at most 64)
// and the count of web user refresh requests.
DWORD zebnet_standin_user_refreshes();
std::vector<std::string> zebnet_standin_dimsgs(BOOL clear);
