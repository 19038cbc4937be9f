// The Network Electronics VikinX router reader (row 43 "VIKINX"): one port record and one port
// task per router on the shared TCP client link, always to port 4381; "ping" keeps the link
// alive, "s" asks for the status of each level in use, "x" and "s" lines from the router feed
// router output control, and takes go out as "x" lines.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_VIKINX_PORT = 4;
constexpr WORD VIKINX_TCPIP_PORT = 4381;
constexpr WORD VIKINX_RINFO_PORT = 0; // router word: port record index + 1, 0 none
constexpr WORD VIKINX_NUM_LEVEL = 256;
constexpr WORD VIKINX_RXBUFLEN = 8192;
constexpr WORD VIKINX_LINE_MAX = 7168; // bytes without a line feed before they are dropped
constexpr int32_t VIKINX_TAKE_TIMEOUT = 1000;
constexpr int32_t VIKINX_RESPONSE_MS = 5000;
constexpr int32_t VIKINX_LEVEL_MS = 10000; // between the status requests of a cycle
constexpr int32_t VIKINX_PING_MS = 1000;
constexpr WORD VIKINX_QUEUE_SIZE = 1024; // router events

// Result bits of a receive pass and of the line parser.
constexpr DWORD VIKINX_RXR_MSGRCVD = 1;
constexpr DWORD VIKINX_RXR_MORE = 2;
constexpr DWORD VIKINX_RXR_PONG = 4;
constexpr DWORD VIKINX_RXR_STS = 8;

enum VIKINX_PARSE_STATE : int32_t {
    PS_IDLE = 0,
    PS_IGNORE,
    PS_XLVL1,
    PS_XLVL2,
    PS_XSRC1,
    PS_XSRC2,
    PS_XDST1,
    PS_XDST2,
    PS_SLVL1,
    PS_SLVL2,
    PS_SSRC1,
    PS_SSRC2,
    PS_SSKIP, // a status field that is not a number: no entry, its destination passed over
};

struct VIKINX_PORT {
    TCPLINK link;
    char router_name[21];
    WORD oplist_handle, ctrl_oplist_handle;
    DWORD watchdog_handle;
    BOOL run;              // atomic access
    TASKHDL task_no;       // atomic access
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the record
    BOOL boolSwitchSocket; // a take could not be sent: the link is reset after this pass
    // The connection the reader was reading ended (the router closed it or restarted): its
    // crosspoints may have changed meanwhile, so the reset handshake and a status cycle follow.
    BOOL connection_ended;
    int32_t request_timer, request_timer_gtick;
    int32_t request_response_timer, request_response_timer_gtick;
    int32_t ping_response_timer, ping_response_timer_gtick;
    int32_t transmit_timer, transmit_timer_gtick;
    int32_t take_timer_gtick;
    int32_t tx_take_timeout;
    BYTE level_bitmap[VIKINX_NUM_LEVEL / 8];
    WORD level_list[VIKINX_NUM_LEVEL];
    WORD level_put, level_get;
    CRITICAL_SECTION cs_events; // the router-event queue
    MEMIDX init_fnc_queue[VIKINX_QUEUE_SIZE];
    WORD init_fnc_head, init_fnc_count;
    // the line being received
    char line[VIKINX_LINE_MAX];
    WORD line_length;
    BOOL line_skip; // an over-long line is passed over up to its line feed
    DWORD rx_bits;  // parser results since the pass began
    BYTE ring[VIKINX_RXBUFLEN];
};

extern VIKINX_PORT vikinx_port_ctrl[MAX_VIKINX_PORT];

// Device-model row slots.
BOOL vikinx_init();
BOOL vikinx_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                  const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL vikinx_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL vikinx_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fills row 43's slots; before comm_hdlr_init.
BOOL vikinx_register();

DWORD vikinx_task(USER_PTR index);

// Router output control's take function.
void vikinx_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                       const MEMIDX *inputs, const char *file, int line);

// One received line (its line feed included) through the parser; the VIKINX_RXR_ bits.
DWORD vikinx_process_message(VIKINX_PORT *p, const char *text, WORD length);
// One received byte; TRUE when it ended a line (which was then parsed) or dropped held bytes.
BOOL vikinx_rx_byte(VIKINX_PORT *p, BYTE ch);
// Initial state of a record (its locks stay).
void vikinx_port_clear(VIKINX_PORT *p, WORD index);
