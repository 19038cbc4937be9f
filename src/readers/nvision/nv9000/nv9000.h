// The NVISION NV9000 readers over TCP: the transport that frames the big-endian word messages of
// a device, keeps its four receive buffers and sends directly or through a transmit channel;
// the router reader (row 37 "NV9000", destinations and sources on levels) and its Logical I/O
// copy (row 76 "NV9000L", device numbers alone). Both share the four device slots, the port
// and hardware locks and one task body, told apart by their reader tables.
#pragma once

#include <cstdint>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "exec/task.h"
#include "memory/object.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD MAX_NV9000 = 4;
constexpr WORD NULL_DEVICE_NO = 0xFFFF;
constexpr WORD MAX_RX_MSG = 4;
constexpr WORD MAX_MSG_LEN = 8192;
constexpr WORD NV9000_MIN_MSG_LEN = 17; // a header and at least one data byte
constexpr DWORD NV9000_PROTOCOL_ID = 14;
constexpr WORD NV9000_TCPIP_PORT = 9193;
constexpr WORD MAX_INPUT_NAMES = 6000;
constexpr WORD NV9000_NULL_USER = 8; // router cursor not registered
constexpr WORD NV9000_QUEUE_SIZE = 512;
constexpr WORD MAX_NV9000_EVENT = 256;
constexpr WORD NUM_MERGE_LEVEL = 0x40;
constexpr WORD NV9000_MAX_NAME = 99; // longest extended name taken

constexpr DWORD CMD_NONE = 0x0, CMD_TA = 0x3001, DCMD_SB = 0x3004, CMD_SB = 0x3005, CMD_QD = 0x3007,
                DCMD_NY = 0x300B, CMD_NY = 0x300C, DCMD_GM = 0x3012, CMD_GN = 0x3015,
                DCMD_TA = 0x3016, DCMD_QD = 0x3017, DCMD_EM = 0x3023, CMD_ERR_RES = 0x80000000,
                CMD_TA_RES = 0x80003001, DCMD_SB_RES = 0x80003004, CMD_SB_RES = 0x80003005,
                DCMD_QD_RES = 0x80003006, CMD_QD_RES = 0x80003007, DCMD_GM_RES = 0x80003012,
                CMD_GN_RES = 0x80003015, DCMD_TA_RES = 0x80003016, DCMD_EM_RES = 0x80003022;

enum class RX_STATE : int32_t { RX_IDLE = 0, RX_HEADER = 1, RX_MSG = 2, RX_DISCARD = 3 };
constexpr BYTE ERR_PROTOCOL_ID = 1;

struct NV9000_CHAN_INFO {
    RX_STATE rxstate;
    BYTE *rxptr;
    BYTE rxerr;
    WORD rxcnt;
    int16_t count;
    WORD rx_msg_get, rx_msg_put1, rx_msg_put2;
    DWORD watchdog_handle;
    WORD comled_handle;
    WORD tcptx_user;
    // Bytes read from the socket but not yet taken by the receiver (no buffer was free).
    BYTE carry[16];
    WORD carry_at, carry_count;
    BOOL bad_length; // a length word the buffers cannot hold: the connection must be reset
};

struct RX_MSG_INFO {
    DWORD protocol_id, seq_no, rx_count, cmd;
    BYTE error_code;
    char error_desc[100];
    BYTE *data_ptr;
    WORD lock_handle;
};

// A bounded queue of router index << 16 | io index, under its own lock.
struct NV9000_QUEUE {
    DWORD entry[NV9000_QUEUE_SIZE];
    WORD get, count;
    CRITICAL_SECTION cs;
};

enum NAME_REQ_TYPE : int32_t { NRT_NORMAL = 0, NRT_EXTENDED = 1 };

struct NV9000_PORT_CTRL {
    char router_name[21];
    MEMIDX router_index;
    WORD oplist_handle, oplist_handle1, iplist_handle;
    DWORD ip_addr1, ip_addr2;
    BOOL running; // atomic access
    DWORD ip_port[2];
    OBJIDX level_merge_idx;
    NAME_REQ_TYPE nameReqType; // atomic access
    int32_t poll_timer, poll_timer_gtick;
};

struct NV9000_HARDWARE_PORT {
    WORD main, backup, current; // atomic access
};

// A reader's options; set by its system variable from any thread, read by its tasks.
struct NV9000_OPTIONS {
    DWORD sb_delay, connect_delay, polltime, rx_timeout;
    BOOL tx_compact, force_zebnet_report, use_offline_report, process_NY;
    DWORD requestor_user_id;
};

struct NV9000_READER;
// The per-reader steps of the shared task body.
struct NV9000_KIND {
    const char *label; // "NV9000", "NV9000L"
    const char *lower; // "nv9000", "nv9000l"
    WORD model;        // RM_NV9000, RM_NV9000L
    BOOL logical;      // device commands, no levels
    // Sends one request; flag as the request tables number them.
    COMERR(*send)
    (WORD device_no, WORD flag, const char *destname, WORD level, const char *inname, BOOL flush,
     int line);
    // Handles one received message; TRUE when it reset the connection.
    BOOL (*dispatch)(WORD device_no, const RX_MSG_INFO *info);
};

struct NV9000_READER {
    const NV9000_KIND *kind;
    NV9000_PORT_CTRL port_ctrl[MAX_NV9000];
    NV9000_HARDWARE_PORT device_handle[MAX_NV9000];
    WORD logical_port[MAX_NV9000];
    TASKHDL task_no[MAX_NV9000]; // atomic access
    NV9000_QUEUE new_bus_queue[MAX_NV9000], new_input_queue[MAX_NV9000],
        changed_bus_queue[MAX_NV9000];
    DWORD new_ip[MAX_NV9000][2];
    CRITICAL_SECTION new_ip_lock;
    BYTE query_input_name_flag[MAX_INPUT_NAMES];
    NV9000_OPTIONS options;
};

extern NV9000_READER nv9000_reader, nv9000l_reader;
extern NV9000_CHAN_INFO nv9000_tran_info[MAX_NV9000];
extern BYTE nv9000_event[MAX_NV9000_EVENT];
extern DWORD tx_subscription_holdoff; // shared by both readers
// The transport follows the router reader's TxCompact and TxDelay for devices of both readers.
#define nv9000_tx_compact (nv9000_reader.options.tx_compact)
#define nv9000_polltime (nv9000_reader.options.polltime)

// ---- Transport ----
BOOL nv9000_transport_init();
BOOL nv9000_transport_reset(WORD device_no);
// Drops the messages waiting for the reader but keeps the one being received and the bytes read
// after it: the stream of the same connection stays framed.
void nv9000_transport_drop(WORD device_no);
WORD nv9000_device_allocate();
void nv9000_device_release(WORD device_no);
BOOL nv9000_install(WORD model, WORD logical_port, WORD device_no, MEMIDX router_index,
                    DWORD ip_port, WORD *handle, DWORD address, WORD connect_delay);
BOOL nv9000_uninstall(WORD device_no, WORD handle);
// Sends one message of host-order words; every send of a device goes out whole under its
// send lock (nv9000_send_lock), so messages of different tasks never interleave.
COMERR _nv9000_send_message(WORD device_no, WORD socket, DWORD *message, WORD length, WORD timeout,
                            BOOL flush, int line);
#define nv9000_send_message(d, s, m, l, t, f) _nv9000_send_message(d, s, m, l, t, f, __LINE__)
COMERR nv9000_flush(WORD device_no, WORD socket, WORD timeout);
// COMERR_OK with the next message, COMERR_NODATA when none came; COMERR_RXERR when the stream
// carried a length word the buffers cannot hold (the caller resets the connection).
COMERR _nv9000_receive_message(WORD device_no, WORD socket, RX_MSG_INFO *info, WORD timeout);
BOOL nv9000_release_message(WORD device_no, RX_MSG_INFO *info);
// One byte into the receiver: 1 completed a message, 0 taken, -1 not taken (no free buffer:
// the byte waits), -2 a bad length word (the message is dropped; reset the connection).
int NV9000ServiceReceiver(WORD device_no, BYTE ch);
COMERR nv9000_get_message(WORD device_no, WORD socket, WORD timeout);
void nv9000_print_message(char *caption, BYTE *message, WORD length);
void nv9000_print_message2(const char *caption, const BYTE *message, WORD length);
const char *nv9000_cmd_name(DWORD cmd);
const char *nv9000_error_name(DWORD code);
BOOL nv9000_error(DWORD code);
DWORD get_dword(const BYTE *p);
DWORD get_network_dword(const BYTE *p);
void set_network_dword(DWORD value, BYTE *p);
// The lock that serialises a device's sends and its sequence counter.
void nv9000_send_lock(WORD device_no);
void nv9000_send_unlock(WORD device_no);
// The sequence number of the next request of a device (under the send lock).
DWORD nv9000_next_seq(WORD device_no);
void nv9000_seq_reset(WORD device_no);
BOOL nv9000_debug_on();

// ---- Router reader ----
BOOL nv9000_register();
BOOL nv9000_init();
BOOL nv9000_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                  WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL nv9000_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL nv9000_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void nv9000_variable_hdlr(int32_t type, const char *text);
void nv9000_router_update(WORD device_no, const char *output_name, const char *input_name,
                          WORD level, BOOL force_zebnet_report);
void nv9000_status_update(NV9000_READER *r, WORD logical_port, MEMIDX router_index,
                          const char *oname, const char *iname, BOOL force_zebnet_report);
BOOL nv9000_io_short_long_name(WORD device_no, WORD io_no, WORD level, const char *name,
                               DWORD type);
void nv9000_take_event(WORD event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                       WORD num_input, const MEMIDX *input_list, const char *file, int line);
BOOL nv9000_output_ctrl_check(NV9000_READER *r, WORD logical_port, MEMIDX router_index);
BOOL nv9000_get_next_router_output(NV9000_READER *r, WORD device_no, char *dest_name, WORD size,
                                   WORD *level, WORD type);
BOOL nv9000_get_next_router_input(NV9000_READER *r, WORD device_no, char *src_name, WORD size,
                                  WORD *level, MEMIDX *index);
COMERR _nv9000_send_client_message(WORD device_no, WORD flag, const char *destname, WORD level,
                                   const char *inname, BOOL flush, int line);
#define nv9000_send_client_message(d, f, dn, l, in)                                                \
    _nv9000_send_client_message(d, f, dn, l, in, TRUE, __LINE__)
BOOL nv9000_dispatch(WORD device_no, const RX_MSG_INFO *info);
void nv9000_port_lockw(WORD device_no);
void nv9000_port_unlockw(WORD device_no);
void nv9000_port_yield(WORD device_no);
void nv9000_hardware_lockw(WORD device_no);
void nv9000_hardware_unlockw(WORD device_no);
void nv9000_level_merge_init();
BOOL nv9000_level_merge_create(const char *router_name, const BYTE *bitmap);
OBJIDX nv9000_level_merge_install(const char *router_name);
BOOL nv9000_level_merge(OBJIDX objidx, WORD level);
WORD convert_string_to_dword(char *text, WORD length);
// Composes one request of 8-digit groups into words and sends it under the device's send lock,
// the sequence number taken there; the words after the header are data (count given).
COMERR nv9000_compose_and_send(WORD device_no, WORD socket, DWORD cmd, const DWORD *data,
                               WORD count, BOOL flush);

// Shared by both readers' set-up and removal (reader.cpp).
BOOL nv9000_common_setup(NV9000_READER *r, LPORT logical_port, DWORD address1, DWORD address2,
                         const char *format, DEVIDX device_index);
void nv9000_common_remove(NV9000_READER *r, DEVIDX device_index);
// A reader's locks (its new-address lock and its devices' queue locks), made once: *made says
// they are.
void nv9000_reader_locks_make(NV9000_READER *r, BOOL *made);
BOOL nv9000_common_init_fnc(NV9000_READER *r, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void nv9000_common_variable(NV9000_READER *r, const char *text);
BOOL nv9000_queue_put(NV9000_QUEUE *q, DWORD entry);
BOOL nv9000_queue_get(NV9000_QUEUE *q, DWORD *entry);
void nv9000_queue_clear(NV9000_QUEUE *q);
WORD nv9000_queue_count(NV9000_QUEUE *q);
// The device number of a router of the reader; NULL_DEVICE_NO when none.
WORD nv9000_device_of(const NV9000_READER *r, MEMIDX router_index);

// ---- The task (task.cpp) ----
DWORD nv9000_task(USER_PTR device_no);
DWORD nv9000l_task(USER_PTR device_no);

// ---- Logical I/O reader ----
BOOL nv9000l_register();
BOOL nv9000l_init();
BOOL nv9000l_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                   WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL nv9000l_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL nv9000l_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void nv9000l_variable_hdlr(int32_t type, const char *text);
void nv9000l_option_check(WORD device_no);
COMERR _nv9000l_send_client_message(WORD device_no, WORD flag, const char *destname, WORD level,
                                    const char *inname, BOOL flush, int line);
BOOL nv9000l_dispatch(WORD device_no, const RX_MSG_INFO *info);
void nv9000l_take_event(WORD event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                        WORD num_input, const MEMIDX *input_list, const char *file, int line);
void nv9000l_router_update(WORD device_no, const char *output_name, const char *input_name,
                           BOOL force_zebnet_report);
BOOL nv9000l_io_short_long_name(WORD device_no, DWORD number, const char *name);
void nv9000l_changed_bus_request(WORD device_no, const char *output_name);
BOOL nv9000l_get_next_router_input_all(WORD device_no, char *name, WORD size, MEMIDX *index);
