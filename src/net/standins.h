// Stand-ins for the unit network, global network, discovery and set-up, and the changeover, until
// they are built: each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "memory/array.h"
#include "net/nodes.h"
#include "net/records.h"
#include "net/xover.h"
#include "port/wintypes.h"

void QueryZEB_init();
void SetupZEB_init();
// Makes the configuration folder path (with the folders above it) when it is missing.
void SetupZEB_cfd_newfolder(const char *path);
void gblnet_init();
BOOL zebnet_init();
void xover_init();
BOOL ndfhdl_execute();
void QueryZEB_setup();
void SetupZEB_setup();
void _xover_setup_check(int line);
void xover_simulate3(int mode);

// The changeover's test seam until its decisions are built: the switch writes the changeover
// state the queries read. Off makes this unit the backup of a partner (the test partner flag and
// XAS_INACTIVE); on takes the partner away and makes it active. Read, it answers
// xover_local_active. No code path of the binary sets it.
struct xover_standin_switch {
    xover_standin_switch &operator=(BOOL active);
    operator BOOL() const;
};
extern xover_standin_switch xover_standin_active;
// Driver watchdogs of the changeover: entries are handed out by name (at most 57 characters
// kept) and given back; nothing arms them here, so none ever times out. None free is fatal.
DWORD xover_watchdog_register(const char *name);
void xover_watchdog_unregister(DWORD handle);
// A changed global variable is sent to the partner units as nothing more than a call of the
// observer (for tests).
void zebnet_variable_update_request(const char *name);
extern void (*zebnet_variable_update_observer)(const char *name);

// Configuration records offered to the peer units: there are none yet, so a record is logged
// once ("stand-in") and goes nowhere.
void zebnet_cfg_update_request(const char *record, WORD length, WORD source,
                               BOOL (*handler)(char *, WORD *, WORD, WORD, WORD));
// Sees each record offered to the peers (for tests); none by default.
extern void (*zebnet_cfg_update_observer)(const char *record, WORD length, WORD source);
// The unit network's traffic log: four counters of messages; update2 counts one in the first.
extern DWORD zebnet_traffic_log[4];
void zebnet_traffic_log_update2();
// A set-up packet received over TCP or UDP: logged ("stand-in") and dropped.
void SetupZEB_rx_process(BOOL udp, WORD handle, DWORD ip_address, WORD port, const char *message,
                         WORD length);
// A router input's or output's name learnt by a reader, for the peer units: logged once
// ("stand-in") and dropped until the unit network is built.
void _zebnet_IO_name_update(BOOL isoutput, MEMIDX router_index, MEMIDX IO_index,
                            const char *short_name, WORD short_name_length, const char *long_name,
                            WORD long_name_length, const char *file, int line);

// Tests: the node table made to hold the given nodes (ID, address, state; addresses first octet
// in the top byte) and this unit's unit-network address (0: none) set on its first network
// device.
void zebnet_standin_nodes_set(const std::vector<UIP_IDIP> &nodes, DWORD local_ip);

// Web user refreshes of the partners and direct messages to one peer, until the unit network is
// built: counted and kept for the tests (newest last, at most 64 messages), then dropped.
void zebnet_wapi_user_refresh_request();
BOOL zebnet_dimsg_update_queue(WORD node, const char *message, WORD length);
// A deleted node's five update queues given back, until the queues are built: they are never
// filled yet, so only the heads and counts are reset.
void zebnet_node_queues_empty(WORD node);
DWORD zebnet_standin_user_refreshes();
std::vector<std::string> zebnet_standin_dimsgs(BOOL clear);
