// Stand-ins for the unit network, global network, discovery and set-up, and the changeover, until
// they are built: each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "memory/array.h"
#include "net/gblfile.h"
#include "net/gblnodes.h"
#include "net/identity.h" // the peers' address records
#include "net/links.h"
#include "net/nodes.h"
#include "net/queues.h"
#include "net/records.h"
#include "net/txbuffer.h"
#include "net/xover.h"
#include "port/wintypes.h"

void QueryZEB_init();
void SetupZEB_init();
// Makes the configuration folder path (with the folders above it) when it is missing.
void SetupZEB_cfd_newfolder(const char *path);
void xover_init();
void QueryZEB_setup();
void SetupZEB_setup();
void _xover_setup_check(int line);
void xover_simulate3(int mode);
// The changeover calls of the unit network, until the changeover decides: each is recorded
// (newest last, at most 64, as "toggle <user> <enable>", "delay <ms> <refresh>",
// "master <event>") and changes nothing. xover_master_event answers "no change".
enum XOVER_MASTER_EVENT : int {
    XME_IDLE = 0,
    XME_MASTER_FROM_FILE = 1,
    XME_SLAVE_FROM_FILE = 2,
    XME_LOCAL_CONSOLE_ONLINE = 3,
    XME_REMOTE_CONSOLE_ONLINE = 4
};
void xover_toggle_enable(BYTE user, BOOL enable);
void xover_delay(int16_t delay_time, BOOL refresh);
BOOL xover_master_event(int event);
std::vector<std::string> xover_standin_calls(BOOL clear);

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
// A set-up packet received over TCP or UDP: logged ("stand-in") and dropped.
void SetupZEB_rx_process(BOOL udp, WORD handle, DWORD ip_address, WORD port, const char *message,
                         WORD length);

// The transmit process of a link, until it is built: the hello probe, the hello reply and the
// keep-alive steps ("ZRUNNING" or "ZSTARTING", then "ZCONSOL0/1/2" three steps later, one step
// per zebnet_txrate); nothing else is sent. Its workspace and hook are the task's own.
struct TX_WORKSPACE {
    MEMIDX output_index;
    DWORD statdev_index;
    MEMIDX signal_index;
    WORD cfg_record_no;
    WORD cfg_mtype;
    LONG console_wait, console_wait_gtick;
    LONG transfer_delay;
    LONG gtick;
    LONG null_message_delay, null_message_gtick;
    LONG console_message_check, console_message_gtick;
};
struct CFGTFR_HOOK {
    void (*fnc)(void *hook);
    LONG gtick;
    LONG elapsed;
    WORD zebnode;
};
BOOL zebnet_transmit_process(WORD node, CFGTFR_HOOK *hook, TX_WORKSPACE *workspace, LONG *period);
void _zebnet_transmit_process_restart(WORD node, CFGTFR_HOOK *hook, TX_WORKSPACE *workspace,
                                      int line);
#define zebnet_transmit_process_restart(n, h, w) _zebnet_transmit_process_restart(n, h, w, __LINE__)
// The receive process of a link, until it is built: the peer's link-level control messages
// ("ZHELLO?" owes a reply, "ZHELLO!", "ZNULL", "ZRUNNING", "ZSTARTING", "ZCONSOL0/1/2",
// "ZXFERD", "ZREBOOT") are recognised; every other message is kept for the tests (newest last,
// at most 64) and not recognised. 1 recognised, 0 not.
WORD zebnet_receive_process(WORD node, char *message, WORD length);
std::vector<std::string> zebnet_standin_received(BOOL clear);
