// The NVISION compact router reader over UDP (row 58 "nvudp") and the ATEM switcher row (84
// "swr_atem"), one source with a constant table per row: a port record and task per router
// with its own socket, one broadcast task per row listening on local UDP 5194, crosspoints of
// the router's status messages through router output control, status queries of new outputs and
// takes. The ATEM copy keeps its link monitor on the router's datagrams and ignores them.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr DWORD NVUDP_PROTOCOL_ID = 12;
constexpr WORD NVUDP_MSG_PRID = 0, NVUDP_MSG_SEQ = 1, NVUDP_MSG_BCNT = 2, NVUDP_MSG_DATA = 3;
constexpr DWORD NVUDP_ERROR = 0x80000000;
constexpr DWORD NVUDPCMD_TAKE_REQ = 0x00000050;
constexpr DWORD NVUDPCMD_TAKE_RSP = 0x80000050;
constexpr DWORD NVUDPCMD_DEST_REQ = 0x0000005E;
constexpr DWORD NVUDPCMD_DEST_STS = 0x8000005E;
constexpr DWORD NVUDPCMD_GET_STS = 0x80000052;
constexpr DWORD NVUDP_LPRID = 0xF000;
constexpr WORD NVUDP_UDP_PORT = 5194;
constexpr WORD MAX_NVUDP_PORT = 4;
constexpr WORD MAX_NVUDP_TAKES = 16, MAX_NVUDP_DSTSTS = 16;
constexpr WORD MAX_NVU_LEVEL_NO = 250;
constexpr WORD NVUDP_RINFO_PORT = 0;
constexpr WORD NVUDP_QUEUE_SIZE = 256;
constexpr int32_t NVUDP_HEARD_MS = 4000;
constexpr int NVUDP_DEBUG_FLAG = 122;

// A bounded queue of router I/O indexes.
struct NVUDP_QUEUE {
    MEMIDX entry[NVUDP_QUEUE_SIZE];
    WORD get, count;
};
// A router-model create event waiting for the port task.
struct NVUDP_EVENT {
    MEMIDX router, index;
    WORD event;
};

struct NVUDP_PORT {
    MEMIDX router_index;
    WORD iplist_handle, oplist_handle, ctrl_oplist_handle;
    DWORD ip_addr1, ip_addr2;
    int32_t rx_timer1, rx_timer1_gtick, rx_timer2, rx_timer2_gtick;
    WORD sock_current;
    CRITICAL_SECTION cs_port;
    NVUDP_QUEUE new_bus_queue, new_inp_queue;     // under cs_new_bus
    NVUDP_EVENT init_fnc_queue[NVUDP_QUEUE_SIZE]; // under cs_new_bus
    WORD init_fnc_get, init_fnc_count;
    COMLEDH comled_handle;
    DWORD new_ip[2];
    WORD port;
    WORD run;        // bit 0 run request, bit 1 the port task serves it, bit 2 the broadcast task
    TASKHDL task_no; // atomic access
    CRITICAL_SECTION cs_new_bus;
    BOOL take_event;      // atomic access
    DWORD tx_sequence_no; // atomic access
};

struct NVUDP_KIND;
// One row's reader: its records, its broadcast socket and task.
struct NVUDP_READER {
    const NVUDP_KIND *kind;
    NVUDP_PORT port_ctrl[MAX_NVUDP_PORT];
    WORD freelist[MAX_NVUDP_PORT];
    WORD top;
    CRITICAL_SECTION cs;
    WORD broadcast_socket; // atomic access
    WORD broadcast_socket_usage;
    TASKHDL broadcast_task_no; // atomic access
    BOOL broadcast_task_run;   // atomic access
};

extern NVUDP_READER nvudp_reader, swr_atem_reader;

BOOL nvudp_register();
BOOL swr_atem_register();
BOOL nvudp_init();
BOOL swr_atem_init();
BOOL nvudp_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                 WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                 BOOL first_device);
BOOL swr_atem_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                    WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL nvudp_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL swr_atem_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL nvudp_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL swr_atem_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void nvudp_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *file, int line);

// One received datagram (bytes as on the wire) of record p into the router model.
void nvudp_message_process(NVUDP_READER *r, NVUDP_PORT *p, const BYTE *bytes, WORD length);
// The address messages go to: main while heard, else backup while heard, else main, backup.
DWORD nvudp_get_ip_address(NVUDP_PORT *p);
// The record of a router; null when none.
NVUDP_PORT *nvudp_port_of(NVUDP_READER *r, MEMIDX router);
