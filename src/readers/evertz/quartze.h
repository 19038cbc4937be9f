// The Quartz ASCII router reader over TCP: Evertz EQX routers (row 53 "QUARTZE") and the Sony
// NS-Bus copy of it (row 90 "NSBUS"), one source with a constant table per row. One port record
// and one port task per router on the shared TCP client link; configured outputs interrogated
// and source names asked for in turn, status reports through router output control, names as
// labels, takes sent as ".S" lines on the active unit.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/router.h"
#include "router/take.h"

constexpr WORD MAX_QUARTZ_PORT = 16;
constexpr WORD QUARTZE_TCPIP_PORT = 4843;
constexpr WORD NSBUS_TCPIP_PORT = 9710;
constexpr WORD QUARTZE_RINFO_PORT = 0; // router word: port record index + 1, 0 none
constexpr WORD QUARTZE_RXBUFLEN = 16384;
constexpr WORD QUARTZE_MAXMSGLEN = 512;
constexpr WORD QUARTZE_QUEUE_SIZE = 2048; // new outputs, new inputs and router events
constexpr int32_t QUARTZE_STARTUP_TXTIME = 40;
constexpr int32_t QUARTZE_TXTIME = 1000;
constexpr LONG QUARTZE_TAKETIME = 500;
constexpr int32_t QUARTZE_HOLDOFF_MS = 3000;
constexpr WORD QUARTZE_LABEL_MAX = 19;

// Result bits of the message parser.
constexpr DWORD RXR_MSGRCVD = 0x0001;
constexpr DWORD RXR_STS = 0x0002;
constexpr DWORD RXR_DNAME = 0x0004;
constexpr DWORD RXR_SNAME = 0x0008;
constexpr DWORD RXR_HBEAT = 0x0010;
constexpr DWORD RXR_ERRRXD = 0x0020;
constexpr DWORD RXR_BADMSG = 0x0040;
constexpr DWORD RXR_MORE = 0x0080;
constexpr DWORD RXR_TIMEOUT = 0x0100;
constexpr DWORD RXR_XPT_FOUND = 0x0200;
constexpr DWORD RXR_ANYMSG = 0x023E; // a message the reader recognised

enum QUARTZE_REQUEST : int32_t { RQT_NULL = 0, RQT_OUTPUT = 1, RQT_INPUT = 2 };

// The settings every router of one row shares.
struct QUARTZE_SETTINGS {
    int32_t response_timeout;    // ms allowed for the router's answer
    int32_t startup_timeout;     // length of the start-up period
    int32_t receiver_loop_limit; // further receive passes in one task pass
};
extern QUARTZE_SETTINGS quartze_settings; // "_SYSVAR_QUARTZE_PARAM" sets them
extern QUARTZE_SETTINGS nsbus_settings;   // fixed

struct QUARTZE_PORT;

// What differs between the two rows.
struct QUARTZE_VARIANT {
    const char *label; // "QTZE", in log lines
    const char *name;  // "quartz", in log lines
    WORD model;
    const char *levels; // level letters in level-number order
    WORD num_level;
    const char *port_variable1, *port_variable2; // "_EQXP1:%s"
    const char *watchdog;
    const char *not_set_up;
    const char *numeric_warning;
    const char *level_warning; // null: none
    WORD default_port;         // when neither the format nor a port variable gives one
    QUARTZE_SETTINGS *settings;
    QUARTZE_PORT *table;
    ROC_TAKE_EVENT_PARAM take_fnc;
    DWORD (*task_fnc)(USER_PTR);
};

// A bounded ring of router indexes or events.
using QUARTZE_WQUEUE = READER_EVENT_RING<QUARTZE_QUEUE_SIZE>;

struct QUARTZE_PORT {
    TCPLINK link;
    const QUARTZE_VARIANT *variant;
    char router_name[21];
    WORD iplist_handle, oplist_handle, ctrl_oplist_handle;
    DWORD watchdog_handle;
    BOOL run;                    // atomic access
    TASKHDL task_no;             // atomic access
    BOOL remove_requested;       // removal asked the task to end; set-up must not reuse the record
    CRITICAL_SECTION cs_new_bus; // the three queues
    QUARTZE_WQUEUE new_bus_queue, new_inp_queue, init_fnc_queue;
    int32_t request_timer, request_timer_gtick;
    int32_t response_timer, response_timer_gtick;
    int32_t startup_timer, startup_timer_gtick;
    int32_t holdoff_timer, holdoff_timer_gtick;
    WORD tx_cycle;
    QUARTZE_REQUEST request_type;
    WORD request_io, request_lvl;
    WORD level_defined; // atomic access: bit = level number
    BOOL take_event;
    // the line being received
    char line[QUARTZE_MAXMSGLEN];
    WORD line_length;
    BOOL line_skip; // an over-long line is passed over up to its end
    BYTE ring[QUARTZE_RXBUFLEN];
};

extern QUARTZE_PORT quartze_port_ctrl[MAX_QUARTZ_PORT];
extern QUARTZE_PORT nsbus_port_ctrl[MAX_QUARTZ_PORT];
extern const QUARTZE_VARIANT quartze_variant;
extern const QUARTZE_VARIANT nsbus_variant;

// Device-model row slots.
BOOL quartze_init();
BOOL quartze_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                   const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL quartze_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL quartze_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
BOOL nsbus_init();
BOOL nsbus_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                 const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL nsbus_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL nsbus_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fill rows 53 and 90; before comm_hdlr_init.
BOOL quartze_register();
BOOL nsbus_register();

DWORD quartze_task(USER_PTR index);
DWORD nsbus_task(USER_PTR index);

// Router output control's take functions.
void quartze_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);
void nsbus_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *file, int line);
// Handler of "_SYSVAR_QUARTZE_PARAM": name=value pairs separated by ';'.
void quartze_variable_hdlr(int32_t type, const char *text);

// One received line (without its terminator) through the parser; the RXR_ result bits.
DWORD quartze_rx_message_process(QUARTZE_PORT *p, const char *text, WORD length);
// One received byte; TRUE when it ended a line (which was then parsed).
BOOL quartze_rx_byte(QUARTZE_PORT *p, BYTE ch);
// The request step of a normal pass; FALSE only when the router's answer was overdue.
BOOL quartze_tx_request_check(QUARTZE_PORT *p);
// Initial state of a record (its locks stay).
void quartze_port_clear(QUARTZE_PORT *p, const QUARTZE_VARIANT *variant, WORD index);
