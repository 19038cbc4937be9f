// The Grass Valley Encore router reader: one transport built for the serial row (33) and the
// TCP row (34), four device slots shared by both, several routers (Encore areas) per device,
// the application task per device, the options and the takes.
#pragma once

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "readers/gv/encore/receiver.h"
#include "router/router.h"

constexpr WORD MAX_ENCOREA = 4;         // device slots, both rows together
constexpr WORD ENCORE_NO_SLOT = 0xFFFF; // a logical port without a device
constexpr WORD ENCORE_NONE = 0xFFFF;    // port, handle, area: none
constexpr WORD ENCORE_SERIAL_LPORTS = 13;
constexpr WORD ENCORE_TCP_LPORTS = 2;
constexpr WORD ENCORE_HEADER_LEN = 15; // received header after SOH
constexpr WORD ENCORE_MAX_TEXT = 1007; // longest message text sent
constexpr WORD ENCORE_NUM_RETRY = 3;
constexpr DWORD ENCORE_RCV_ACK_TIME = 1000;
constexpr DWORD ENCORE_RETRY_DELAY_TIME = 1000;
constexpr DWORD ENCORE_RETRY_IMMED_TIME = 1;
constexpr WORD ENCORE_MAX_AREA = 32;  // areas (routers) per device
constexpr WORD ENCORE_AREA_NAME = 21; // area name in a router name, NUL included
constexpr WORD AREA_NAME_SIZE = 8;    // area part of a full name
constexpr WORD MAX_SD_FULL_NAME = 18; // longest full name the router takes
constexpr WORD ENCORE_NAME_SIZE = 81; // names read from the router model
constexpr WORD ENCORE_REQUEST_FLAGS = 2000;
constexpr WORD ENCORE_MAX_SOURCES = 32;
constexpr WORD ENCORE_NEW_QUEUE = 1024; // new outputs waiting for their subscription
constexpr WORD ENCORE_ALIASES = 32;
constexpr WORD ENCORE_ALIAS_SIZE = 16;
constexpr BYTE ENCORE_BIT_DEST_SB = 1;
constexpr DWORD ENCORE_TAKE_TIMEOUT = 1000;
constexpr const char *ENCORE_DEF_AREA = "&:::&";

// What the two builds of the transport differ in.
struct ENCORE_BUILD {
    WORD row;    // RM_ENCOREA or RM_ENCOREE
    BOOL tcp;    // the TCP build: one transmission, no acknowledgements, reads in the task
    WORD lports; // logical ports of the row
    const char *prefix;
};
extern const ENCORE_BUILD encorea_build;
extern const ENCORE_BUILD encoree_build;

enum ENCORE_MSG : DWORD {
    MSG_RA = 0,
    MSG_KB_E_ON = 1,
    MSG_DQ = 2,
    MSG_NY = 3,
    MSG_ER_XX_YY = 4,
    MSG_RN = 5,
    MSG_OTHER = 6,
    MSG_NONE = 7
};

struct ENCORE_RX_MSG_INFO {
    BYTE session_id;
    WORD message_id;
    WORD seq_flag;
    ENCORE_MSG type;
    BYTE error_code;
    char cmd[3];
    char error_desc[100];
    const char *data_ptr; // text after the keyword, in the held slot
    WORD lock_handle;
};

struct ENCORE_HARDWARE_PORT {
    WORD main, backup, current; // serial logical ports or TCP handles; ENCORE_NONE none
    CRITICAL_SECTION cs[4];     // hardware locks of users 0 to 3
};

struct ENCORE_CHAN_INFO {
    GVRX rx;
    CRITICAL_SECTION rx_cs;  // the byte side of the ring: receive task against reset
    MAILBOX rx_ack_wait;     // serial: the last acknowledgement the router sent
    MAILBOX message_rx_wait; // serial: a message was stored
    TASKHDL rx_task;         // serial receive task; NULL_TASK none (atomic)
    BOOL rx_run;             // atomic
    DWORD watchdog_handle;   // ENCORE_NONE none
    COMLEDH comled_handle;
};

struct ROUTER_AREA {
    char name[ENCORE_AREA_NAME]; // empty: the entry is free
    MEMIDX router_index;
    WORD oplist_handle;
};

// The destination walk's place: the area being walked (ENCORE_NONE: step to the next one).
struct ENCORE_CURSOR {
    WORD area;
    WORD last_area;
};

struct ENCORE_PORT_CTRL {
    WORD type; // 0 serial, 1 TCP, ENCORE_NONE free
    LPORT logical_port;
    char port_name[21];
    DWORD ip_addr1, ip_addr2;
    char format[50];
    ROUTER_AREA areas[ENCORE_MAX_AREA]; // under cs_area
    WORD area_num;
    WORD next_area2; // round robin of the output-control check
    BYTE session_id;
    WORD message_id;
};

struct ENCORE_DEVICE {
    ENCORE_PORT_CTRL pc;
    ENCORE_HARDWARE_PORT hw;
    ENCORE_CHAN_INFO chan;
    CRITICAL_SECTION port_locks[4];
    int lockw_waiting; // set-ups and removals waiting for all four; atomic access
    CRITICAL_SECTION cs_area;
    CRITICAL_SECTION cs_new; // the new-output queue and the new addresses
    DWORD new_queue[ENCORE_NEW_QUEUE];
    WORD new_get, new_count;
    DWORD new_ip[2];
    WORD connect_delay;
    TASKHDL task_no; // application task; NULL_TASK none (atomic)
    BOOL run;        // atomic
    const ENCORE_BUILD *build;
    WORD name_store; // destination-name store; NULL_OBTHDL none
    BYTE request_flag[ENCORE_REQUEST_FLAGS];
};

extern ENCORE_DEVICE encore_device[MAX_ENCOREA];
extern BYTE encorea_event[256];

// Settings (options.cpp).
extern WORD encore_sb_delay;
extern BOOL encore_unique_sources;
extern BOOL encore_qd_all_flag;
extern BOOL encore_subscribe_background;
extern BOOL encore_take_msg_TS;
extern char encore_router_delimiter;
extern char encore_area_translate[2][ENCORE_ALIASES][ENCORE_ALIAS_SIZE];
extern WORD encore_area_count;

// ---- Transport (transport.cpp) ----
BOOL encore_transport_init(const ENCORE_BUILD &b);
BOOL encore_transport_reset(WORD device);
BOOL encore_install(const ENCORE_BUILD &b, WORD device, MEMIDX router, WORD *handle,
                    DWORD ip_address, const char *format, WORD connect_delay);
BOOL encore_uninstall(const ENCORE_BUILD &b, WORD device, WORD handle);
COMERR encore_send_message(const ENCORE_BUILD &b, WORD device, const char *text, DWORD timeout);
COMERR encore_receive_message(const ENCORE_BUILD &b, WORD device, ENCORE_RX_MSG_INFO *info,
                              DWORD timeout);
BOOL encore_release_message(WORD device, ENCORE_RX_MSG_INFO *info);
// The frame of a text with the device's session and counter (the counter then moves on);
// returns its length, 0 when the text does not fit.
WORD encore_frame_build(WORD device, const char *text, BYTE *frame, WORD size);
// Splits a stored message (the bytes after SOH, checksum cut) into its header and kind.
void encore_message_parse(const char *stored, ENCORE_RX_MSG_INFO *info);
// Feeds bytes read from the link through the receiver, as the receive task does (without
// writing answers); TRUE when a message was stored.
BOOL encore_receive_bytes(WORD device, const BYTE *bytes, WORD count, BOOL rxerror);
void encore_hardware_lock(WORD device, WORD user);
void encore_hardware_unlock(WORD device, WORD user);
void encore_hardware_lockw(WORD device);
void encore_hardware_unlockw(WORD device);

// The two builds' names.
BOOL encorea_transport_init();
BOOL encoree_transport_init();
COMERR encorea_send_message(WORD device, const char *text, WORD length, DWORD timeout);
COMERR encoree_send_message(WORD device, const char *text, WORD length, DWORD timeout);
COMERR encorea_receive_message(WORD device, ENCORE_RX_MSG_INFO *info, DWORD timeout);
COMERR encoree_receive_message(WORD device, ENCORE_RX_MSG_INFO *info, DWORD timeout);

// ---- Devices (devices.cpp) ----
BOOL encorea_init();
BOOL encoree_init();
BOOL encorea_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                   WORD ip_port2, const char *format, WORD device_model, DEVIDX router_index,
                   BOOL first_device);
BOOL encoree_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                   WORD ip_port2, const char *format, WORD device_model, DEVIDX router_index,
                   BOOL first_device);
BOOL encorea_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL encoree_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL encorea_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event);
BOOL encoree_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event);
BOOL encore_register();
void encore_port_lock(WORD device, WORD user);
void encore_port_unlock(WORD device, WORD user);
void encore_port_lockw(WORD device);
void encore_port_unlockw(WORD device);
BOOL encore_check_ip_address(const DWORD *pair1, const DWORD *pair2);
// The device of a router (its registered slot), ENCORE_NO_SLOT when it has none.
WORD encore_device_of(MEMIDX router);
// The area entry of a router on its device; FALSE when it is not attached.
BOOL encore_router_area(MEMIDX router, WORD *device, ROUTER_AREA *area);
// Takes the first new output of the queue; FALSE when empty.
BOOL encore_new_output_take(WORD device, DWORD *entry);

// ---- Options, names and takes (options.cpp) ----
void encore_variable_hdlr(int32_t type, const char *text);
void rcl_set_router_delimiter(char c);
// FALSE, with both outputs empty, for a router name whose parts do not fit.
BOOL rcl_get_port_area_name_from_router_name(const char *router_name, char *port_name,
                                             char *area_name, WORD length);
const char *encore_get_router_area_name(const char *area_name);
// Splits "area:name" in place; FALSE for a name whose area part is over-long.
BOOL rcl_get_area_name(char *full_name, char *area_name, WORD bound);
// The full name of a destination or source; FALSE (nothing written) when it would be longer
// than the router takes.
BOOL encore_full_name(const char *area, const char *name, char *out, WORD size);
void encore_status_update(LPORT lport, MEMIDX router, const char *output_name,
                          const char *input_name);
DWORD encore_output_ctrl_check(LPORT lport, MEMIDX router);
void encore_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                       const MEMIDX *inputs, const char *file, int line);

// ---- Application (app.cpp) ----
DWORD encore_task(USER_PTR arg);
// Enters one destination-status text (after "DQ\t" or "NY\tDS\t"); FALSE when it was dropped
// as malformed or too big. more is set when the sequence field says parts follow.
BOOL encore_destination_status(WORD device, const char *text);
void encore_router_update(LPORT lport, MEMIDX router, const char *dest_name,
                          const char *source_name, DWORD bitmap, DWORD all_levels);
BOOL encore_get_next_router_output(WORD device, char *area_name, char *dest_name,
                                   ENCORE_CURSOR *cursor, WORD *level, MEMIDX *output);
void encore_clear_sb_dest_bit(WORD device);
