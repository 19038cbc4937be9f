// The front panel's port activity tables: one entry per logical serial port, up to 256 named
// IP ports with their remote addresses and sockets, and one activity entry per IP handler type
// and socket; the timers that age what they show, and the change marks that make the device
// list send an entry again. All guarded by one lock (uip_tables_lock) that the front-panel
// task and the control panels' task both take.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "port/wintypes.h"

constexpr int UIP_COMPORTS = 14;
constexpr int MAX_IPPORT = 256;
constexpr int MAX_IPPORT_IPA = 256;
constexpr int UIP_IPTYPES = 7;
constexpr int UIP_SOCKETS = 512;
constexpr WORD UIP_NO_MODEL = 157;
constexpr WORD UIP_NO_IPTYPE = 7;
constexpr WORD UIP_NO_SOCKET = 512;
constexpr WORD UIP_NO_IPPORT = 256;
constexpr DWORD UIP_NO_IPADDRESS = 0xFFFFFFFF;

struct uip_comport_status {
    char name[32];
    WORD model;
    WORD sub_model;
    WORD status; // 2: not connected
};
struct tag_uip_comport_ctrl {
    struct {
        DEVIDX device_index;
        BOOL tcr; // kept out of every device list
        BOOL change;
    } info;
    uip_comport_status status;
    int32_t tmr_txdata, tmr_rxdata, tmr_rxerror, tmr_rxoverr;
    DWORD tmr_gtick_txdata, tmr_gtick_rxdata, tmr_gtick_rxerror, tmr_gtick_rxoverr;
};

struct tag_socket_info {
    DWORD ipaddress; // UIP_NO_IPADDRESS for a free slot
    WORD tcpip_port;
    WORD socket; // UIP_NO_SOCKET: none
};
struct tag_uip_ipport_ctrl {
    struct {
        DEVIDX device_index;
        BOOL change;
    } info;
    struct {
        char name[32];
        WORD iptype;
        WORD model;
        WORD sub_model;
        WORD status;
        WORD tcpip_port;
        BOOL srvflag;
        tag_socket_info socket[MAX_IPPORT_IPA];
        WORD socket_order[MAX_IPPORT_IPA];
        WORD socket_list_length;
        WORD socklistfreelist[MAX_IPPORT_IPA];
        WORD socklisttop;
    } status;
};

struct tag_uip_socket_ctrl {
    int32_t timer; // online for this long more; 0 offline
    DWORD gtick;
    int32_t timer_preval;
    int32_t tmr_connd, tmr_wouldblock, tmr_refused, tmr_rx, tmr_tx;
    DWORD tmr_gtick_connd, tmr_gtick_wouldblock, tmr_gtick_refused, tmr_gtick_rx, tmr_gtick_tx;
    WORD ipport_ctrl_idx; // UIP_NO_IPPORT: none
    // A socket opened before its port was registered (its driver's task and the record that
    // registers the port run apart): the address and port it was opened for, taken by the
    // registration when it comes. Port 0: none.
    DWORD waiting_ipaddress;
    WORD waiting_ipport;
};

extern tag_uip_comport_ctrl uip_comport_ctrl[UIP_COMPORTS];
extern tag_uip_ipport_ctrl uip_ipport_ctrl[MAX_IPPORT];
extern tag_uip_socket_ctrl uip_socket_ctrl[UIP_IPTYPES][UIP_SOCKETS];
extern WORD uip_ipport_put; // entries in use

// The tables' lock (recursive).
void uip_tables_lock();
void uip_tables_unlock();
// Holds the tables' lock for a scope.
struct uip_tables_guard {
    uip_tables_guard() { uip_tables_lock(); }
    ~uip_tables_guard() { uip_tables_unlock(); }
    uip_tables_guard(const uip_tables_guard &) = delete;
    uip_tables_guard &operator=(const uip_tables_guard &) = delete;
};

// TRUE when an entry's name is set (neither empty nor starting with a space): only those are
// shown.
BOOL uip_named(const char *name);
// The fault of one address slot of an IP port as the panel shows it: 3 no socket, 2 silent (a
// server's link, or the input of a model that should receive), 1 a model that should send has
// not sent, 0 none.
unsigned uip_slot_fault(const tag_uip_ipport_ctrl &e, const tag_socket_info &slot);

// Every table to its initial state.
void uip_data_event_init();

constexpr RETVAL UIP_RETVAL_FAIL = 1;
constexpr RETVAL UIP_RETVAL_FOUND = 2;
constexpr RETVAL UIP_RETVAL_CREATED = 6;
RETVAL uip_ipport_get(const char *name, BOOL create, WORD *index);
void uip_ipport_clear(WORD index);
WORD uip_ipport_count_ipaddress(WORD index, DWORD ipaddress);
WORD uip_ipport_count_exact_socket(WORD index, DWORD ipaddress, WORD socket);
WORD uip_ipport_find_srvport_socket(WORD index, DWORD ipaddress, WORD port, WORD socket);
WORD uip_ipport_find_by_ipaddrandport(WORD iptype, DWORD ipaddress, WORD port);
WORD uip_ipport_find_socket_by_ipaddrandport(WORD iptype, WORD socket, DWORD ipaddress, WORD port,
                                             WORD *slot);
WORD uip_ipport_count_duplicate_ipaddress(WORD index);
void uip_socket_sort(WORD index);
// Sets (set) or ages a condition timer; TRUE when what it shows changed.
BOOL uip_update_event_timer(int32_t *timer, DWORD *gtick, int32_t timeout, BOOL set);

// The device list's diagnostic counters ("uip_device_update_event"): calls and the records
// they built, and the change marks and what they marked.
constexpr int UIP_DEVICE_UPDATE_EVENTS = 128;
enum UIP_DEVICE_UPDATE_POINT : unsigned {
    UDE_UPDATE = 0x00,
    UDE_NODE_RECORD = 0x01,
    UDE_SERIAL_ENTRY = 0x02,
    UDE_IP_GROUP = 0x03,
    UDE_PANEL_ENTRY = 0x04,
    UDE_STANDBY = 0x05, // a standby unit sends no device entries
    UDE_NOTHING = 0x06,
    UDE_MARK = 0x10,
    UDE_MARK_SERIAL = 0x11,
    UDE_MARK_IP = 0x12,
    UDE_MARK_PANELS = 0x13,
};
extern DWORD uip_device_update_event[UIP_DEVICE_UPDATE_EVENTS];
void uip_device_update_event_count(unsigned point);

// Marks entries changed (-1: any) and raises the port's device-update request when any was.
void _uip_set_device_update(WORD port_no, int sdevice, int ndevice, int cdevice, const char *file,
                            int line);
#define uip_set_device_update(p, s, n, c) _uip_set_device_update(p, s, n, c, __FILE__, __LINE__)

// The periodic ticks of the front-panel task.
void uip_ipport_tick(WORD port_no);
void uip_ipport_event_tick(WORD port_no, BOOL refresh);
void uip_comport_tick(WORD port_no, BOOL refresh);

// Where the activity flags come from (the transports' flag readers by default; tests put
// their own): serial port flags, and a socket's flags by IP type.
struct UIP_ACTIVITY_SOURCES {
    WORD (*serial_flags)(LPORT logical_port);
    DWORD (*socket_flags)(WORD iptype, WORD socket);
    DWORD (*tcp_timeout)(WORD socket);
};
void uip_activity_sources_register(const UIP_ACTIVITY_SOURCES *sources);

// The whole-screen copy of the panel for the debug page: line index, filled with spaces to 80
// characters; the line after the last one is the key help. The text's length.
int uip_panel_remote_dump(int index, char *buffer, int length);
// The debug page's line of the next socket entry that belongs to an IP port after *index
// (0xFFFF: from the first of the 7 x 512), which *index then names; FALSE when none is left.
BOOL uip_ipsock_dump(int mode, WORD *index, char *buffer, int length);
// The debug page's line of an IP port entry and, when slot is one of its listed addresses,
// that address. Bit 0 of the result: the last entry in use; bit 1: the entry's last slot.
int uip_ipport_dump(int mode, WORD entry, WORD slot, char *buffer, int length);
