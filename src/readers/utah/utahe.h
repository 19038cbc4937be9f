// The Utah Scientific RCP-3 router reader over TCP (row 60 "utahe"): binary messages with a
// six-byte header, destination status queries and crosspoint notifications into router output
// control, source and destination names into labels, heartbeats, and takes. One port record
// and task per router on the shared TCP client link (port 5001 unless the format gives one).
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_UTAH_PORT = 4;
constexpr WORD UTAHE_TCPIP_PORT = 5001;
constexpr WORD UTAHE_RINFO_PORT = 0;
constexpr WORD UTAHE_RXBUFLEN = 4096;
constexpr WORD UTAHE_MAXMSGLEN = 256;
constexpr WORD UTAHE_QUEUE_SIZE = 2048;
constexpr WORD UTAHE_LEVELS = 32;

// Result bits of a received message.
constexpr DWORD UTAHE_RXR_MSGRCVD = 0x01;
constexpr DWORD UTAHE_RXR_STS = 0x02;
constexpr DWORD UTAHE_RXR_DNAME = 0x04;
constexpr DWORD UTAHE_RXR_SNAME = 0x08;
constexpr DWORD UTAHE_RXR_HBEAT = 0x10;
constexpr DWORD UTAHE_RXR_ERRRXD = 0x20;
constexpr DWORD UTAHE_RXR_BADMSG = 0x40;
constexpr DWORD UTAHE_RXR_GOOD = 0x3E;

enum UTAHE_RX_STATE : int {
    UTAHE_URS_IFC = 0,
    UTAHE_URS_ST,
    UTAHE_URS_CS,
    UTAHE_URS_PAD,
    UTAHE_URS_LEN1,
    UTAHE_URS_LEN0,
    UTAHE_URS_DAT
};
enum UTAHE_REQUEST : int { UTAHE_RQT_NULL = 0, UTAHE_RQT_OUTPUT = 1, UTAHE_RQT_INPUT = 2 };

struct UTAHE_PORT {
    TCPLINK link;
    char router_name[21];
    WORD iplist_handle, oplist_handle, ctrl_oplist_handle;
    BOOL run;              // atomic
    TASKHDL task_no;       // atomic
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the record
    int32_t request_timer, request_timer_gtick;
    int32_t name_request_timer, name_request_timer_gtick;
    int32_t verbosity_request_timer, verbosity_request_timer_gtick;
    int32_t response_timer, response_timer_gtick;
    CRITICAL_SECTION cs_new_bus; // the three queues
    READER_KEPT new_bus[UTAHE_QUEUE_SIZE];
    WORD new_bus_head, new_bus_count;
    READER_KEPT new_inp[UTAHE_QUEUE_SIZE];
    WORD new_inp_head, new_inp_count;
    READER_EVENT events[UTAHE_QUEUE_SIZE];
    WORD event_head, event_count;
    // The message being received.
    int state;
    BYTE header[6];
    WORD length, datapos;
    BYTE sum;
    BYTE data[UTAHE_MAXMSGLEN];
    DWORD rx_bits; // results since the pass began
    int request_type;
    WORD request_io, request_lvl;
    DWORD level_defined; // bit n: the router has an input or output on level n + 1
    BOOL take_event;
    BYTE ring[UTAHE_RXBUFLEN];
};

extern UTAHE_PORT utahe_port_ctrl[MAX_UTAH_PORT];

BOOL utahe_register();
BOOL utahe_init();
BOOL utahe_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                 const char *format, WORD model, DEVIDX router, BOOL first_device);
BOOL utahe_remove(LPORT logical_port, DEVIDX router, BOOL last_device);
BOOL utahe_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX index, WORD event);
void utahe_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *file, int line);
DWORD utahe_task(USER_PTR arg);

// One received byte through the header parser; TRUE when it ended a message (then handled).
BOOL utahe_rx_byte(UTAHE_PORT *p, BYTE ch);
// A whole message (header and kept data) into the router model; its result bits.
DWORD utahe_message_process(UTAHE_PORT *p, const BYTE *header, const BYTE *data, WORD kept);
// Builds a message (header and data) into out (at least 6 + length bytes); its length.
WORD utahe_message_format(BYTE ifc, BYTE type, const BYTE *data, WORD length, BYTE *out);
// Initial state of a record (its locks stay).
void utahe_port_clear(UTAHE_PORT *p, WORD index);
// One queued router event of the port's router into the first-query queues.
void utahe_init_fnc_check(UTAHE_PORT *p);
// At most one message besides takes: a queued output's first query before the timed requests;
// 1 when the task should listen.
int utahe_request_check(UTAHE_PORT *p);
