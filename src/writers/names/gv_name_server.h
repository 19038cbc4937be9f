// The GV switcher name server (row 139 "KOQGSWR"): name status devices (type 46) grouped into
// named ports; each port listens on TCP (9800), admits every switcher that connects and sends
// the name of one device at a time, in turn, as an "NQ" frame to all of them.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "queue/queue.h"
#include "statdev/statdev.h"

constexpr WORD MAX_KOQ_GSWR_PORT = 8;
constexpr WORD KOQ_GSWR_TCPIP_PORT = 9800;
constexpr WORD MAX_KOQ_GSWR_NAME = 256;
constexpr WORD KOQ_GSWR_TXBUFFER = 1024;
constexpr WORD KOQ_GSWR_RXBUFFER = 4000;
constexpr int16_t KOQ_GSWR_INITIAL_STARTUP_TIME = 10000;
constexpr DWORD KOQ_GSWR_REFRESH_TIME = 500;
constexpr DWORD KOQ_GSWR_FAST_TIME = 20;
constexpr int16_t KOQ_GSWR_HOLDOFF_TIME = 1000;
constexpr int32_t KOQ_GSWR_ROTATION_TIME = 999; // a rotation step once the timer is above
constexpr int32_t KOQ_GSWR_CLIENT_FIRST_TIME = 15000;
constexpr int32_t KOQ_GSWR_CLIENT_TIME = 5000;
constexpr int32_t KOQ_GSWR_COMLED_TIMEOUT = 4000;
constexpr WORD KOQ_GSWR_REMOVE_SLOTS = 256;
constexpr WORD KOQ_GSWR_PORT_NAME_SIZE = 28;
constexpr WORD KOQ_GSWR_SIGNATURE = 0xABCE;
constexpr WORD NULL_KOQ_GSWR_PORT = MAX_KOQ_GSWR_PORT;
constexpr WORD KOQ_GSWR_FRAME_MAX = 25 + STATDEV_TEXT_SIZE;

// Info words of an attached device.
constexpr WORD KOQGSWRINFO_VALID = 0;
constexpr WORD KOQGSWRINFO_PORT = 1;
constexpr WORD KOQGSWRINFO_DQLOC = 2;
constexpr WORD KOQGSWRINFO_IPPORT = 3;

struct KOQ_GSWR_PORT {
    WORD _tx_name_index, _tx_name_max, _tx_name_count;
    WORD _tx_name_bitmap[32];
    SDVIDX _tx_name_device[MAX_KOQ_GSWR_NAME];
    MAILBOX rdy, startup;
    TASKHDL task_no; // atomic access
    QUEUE_START changed_koq, new_koq, device_list, evaluation_list;
    QUEUE_START socket_list;
    QUEUE_START new_client; // accepted sockets not yet admitted, under cs_socket
    WORD removed_count;     // removal requests the task has still to free
    COMLEDH comled_handle;
    int16_t koq_gswr_holdoff_time, koq_gswr_startup_time;
    // The port lock (recursive): the port's list work, its set-up and removal and every send.
    CRITICAL_SECTION cs_port;
    CRITICAL_SECTION cs_new_koq, cs_changed_koq, cs_startup, cs_direct_text, cs_tx, cs_evaluate,
        cs_socket_list, cs_socket;
    BYTE _tx_buffer[KOQ_GSWR_TXBUFFER];
    int32_t _tx_put;
    BOOL evaluation_request;
    BOOL in_use;    // the port record is taken by a port name
    BOOL accepting; // the accept callback may queue connections for the port (cs_socket)
    char port_name[KOQ_GSWR_PORT_NAME_SIZE];
    WORD server_handle;
    WORD ip_port;
    WORD rx_socket; // the most recently admitted client, read by the task
    int32_t clients_no;
    int32_t koq_gswr_socket_timeout;
    int32_t gtick;
    SDVIDX last_device;
    WORD sdv_queue_user[4];
};

extern KOQ_GSWR_PORT koq_gswr_ctrl[MAX_KOQ_GSWR_PORT];

BOOL koq_gswr_init();
// Attaches a name device to the port its name gives; FALSE, with a warning, when refused.
BOOL koq_gswr_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL koq_gswr_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void koq_gswr_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koq_gswr_change_post(SDVIDX statdev_index);
BOOL koq_gswr_evaluation_request(UNIT_TYPE display_type, SDTYPE type, PPORT pport,
                                 SDVIDX statdev_index);
// The port a device is attached to, NULL_KOQ_GSWR_PORT when none.
WORD koq_gswr_get_port(SDVIDX statdev_index);
void koq_gswr_PortCallback(WORD handle, WORD event);
// Registers row 139's slots and type 46's entries.
void koq_gswr_bind();

// The envelope around a command and its arguments: SOH "N", the sequence flag, the command, TAB,
// the arguments, two checksum digits and 0x02. Its length, 0 when it does not fit.
WORD gswr_frame(const char *command, const BYTE *args, WORD length, BOOL last, BYTE *out,
                WORD size);
// The single-name frame of a text (every byte below 0x20 and 0x7F sent as a space); its length,
// 0 when it does not fit in room.
WORD gswr_name_frame(const char *text, BYTE *out, WORD room);
// One read pass's parse of bytes a client sent; nothing is acted on. The bytes it took as a
// frame start.
WORD koq_gswr_rx_parse(const BYTE *bytes, WORD length);
