// The PESA PERC2000 link the named (row 41) and Numeric (row 67) readers share: the SOH
// "P1N,..." frame with its hexadecimal checksum, the message receiver and parser, the port
// records on the shared TCP client link (always port 12000), and the port task's connect,
// send, await, poll-wait and quiet states. Each dialect gives its commands, its data
// processors and its take through a PESAE_DIALECT table, and keeps its own records, free list
// and lock.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/router.h"
#include "router/take.h"

constexpr WORD PESAE_MAX_PORT = 4;
constexpr WORD PESAE_TCPIP_PORT = 12000;
constexpr WORD PESAE_RINFO_PORT = 0; // router word: port slot + 1, 0 none
constexpr WORD PESAE_INFO_QUEUED = 4;
constexpr WORD PESAE_RXBUFLEN = 8192;
constexpr WORD PESAE_FRAME_MAX = 100;
constexpr WORD PESAE_FIELD_MAX = 80;
constexpr int32_t PESAE_TAKE_TIMEOUT = 1000;
constexpr WORD PESAE_QUEUE_SIZE = 2048;
constexpr BYTE PESAE_SOH = 0x01;
constexpr BYTE PESAE_EOT = 0x04;

enum PESAE_RESULT : WORD {
    MSR_NONE = 0,
    MSR_NULL = 1,
    MSR_MERR = 2,
    MSR_RERR = 3,
    MSR_UKWN = 4,
    MSR_OK = 5,
    MSR_TRAFFIC = 6 // bytes arrived, no message completed
};

// The command a reply answers, in the dialect's own terms.
enum PESAE_COMMAND : WORD {
    PMC_UKWN = 0,
    PMC_URD,
    PMC_POLL, // UDN, UD1
    PMC_ONE,  // UDO, UD2
    PMC_TAKE, // IS, IS1
    PMC_KCM,
    PMC_KQ
};

struct PESAE_MSGINFO {
    BOOL mp; // field 1 is not "0": more reply messages follow
    WORD mc; // PESAE_COMMAND
    WORD mr; // PESAE_RESULT
};

struct PESAE_PORT;

struct PESAE_DIALECT {
    const char *label; // "PESAE", "PESANE"
    WORD model;
    BOOL numeric;
    const char *poll_command, *one_command, *take_command;
    const char *no_dest;
    const char *socket_text; // the install lines' prefix
    const char *created_line;
    PESAE_PORT *ports;
    WORD *freelist;
    WORD *top;
    CRITICAL_SECTION *cs;
    TASK_FUNCTION task;
    ROC_TAKE_EVENT_PARAM take_event;
    // The data field of a status reply; the PESAE_RESULT.
    WORD (*status_process)(PESAE_PORT *p, const char *data, WORD length);
    // The data field of a name reply (null: the dialect asks for none).
    WORD (*names_process)(PESAE_PORT *p, const char *data, WORD length);
    // The body of the status request of output; FALSE when it has none.
    BOOL (*one_body)(PESAE_PORT *p, MEMIDX output, char *body, WORD size);
    // The body of the take of input on output; FALSE (reported) when there is none.
    BOOL (*take_body)(PESAE_PORT *p, MEMIDX output, MEMIDX input, char *body, WORD size);
};

struct PESAE_PORT {
    const PESAE_DIALECT *dialect;
    TCPLINK link;
    WORD oplist_handle, ctrl_oplist_handle;
    BOOL run;              // atomic
    TASKHDL task_no;       // atomic
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the record
    BOOL boolSwitchSocket;
    int state, step;
    int32_t delay_timer, delay_timer_gtick;
    int32_t take_timer_gtick, tx_take_timeout;
    int32_t mode_request_timer, mode_request_timer_gtick;
    int32_t name_request_timer, name_request_timer_gtick; // atomic: router events restart it
    int32_t name_request_holdoff_timer, name_request_holdoff_timer_gtick;
    CRITICAL_SECTION cs_new_bus; // the new-output queue and the outputs' info word 4
    READER_KEPT new_bus[PESAE_QUEUE_SIZE];
    WORD new_bus_head, new_bus_count;
    // The message being received, from its first byte to its end byte.
    BYTE message[PESAE_RXBUFLEN];
    WORD message_length;
    BOOL overflow; // PESAE_RXBUFLEN bytes without an end byte: emptied, the link is reset
    BOOL complete; // the last receive step processed a complete message
    PESAE_MSGINFO last;
    BYTE ring[PESAE_RXBUFLEN];
};

// Drain window of the connect state (ms); lowered by tests.
extern WORD pesaelink_drain_ms;

BOOL pesaelink_init(const PESAE_DIALECT *d);
BOOL pesaelink_setup(const PESAE_DIALECT *d, DWORD address1, DWORD address2, MEMIDX router);
BOOL pesaelink_remove(const PESAE_DIALECT *d, MEMIDX router);
BOOL pesaelink_init_fnc(const PESAE_DIALECT *d, MEMIDX router, MEMIDX index, WORD event);
DWORD pesaelink_task(const PESAE_DIALECT *d, USER_PTR arg);
// The record of a router; null when it has none.
PESAE_PORT *pesaelink_port_of(const PESAE_DIALECT *d, MEMIDX router);
// A take callback's body: one take of exactly one input.
void pesaelink_take(const PESAE_DIALECT *d, MEMIDX router, MEMIDX output, WORD count,
                    const MEMIDX *inputs);

// Builds the frame of command and body (null or "" for none) into frame (PESAE_FRAME_MAX
// bytes); its length, 0 when it does not fit (nothing is ever sent cut).
WORD pesaelink_frame(const char *command, const char *body, BYTE *frame);
// Parses one whole message (its first byte to its end byte) and runs the dialect's data
// processing; the result.
PESAE_MSGINFO pesaelink_parse(PESAE_PORT *p, const BYTE *message, WORD length);
// One received byte into the message being received; TRUE when it ended one (then parsed).
BOOL pesaelink_rx_byte(PESAE_PORT *p, BYTE ch);
// Initial state of a record (its locks stay).
void pesaelink_port_clear(PESAE_PORT *p, const PESAE_DIALECT *d, WORD index);
// The data field split in groups of fields: calls field(index, text, length, context) at each
// field's end and group(context) at each "("; FALSE when a field is longer than
// PESAE_FIELD_MAX (nothing was called) or the data does not start with "(".
BOOL pesaelink_fields(const char *data, WORD length, void (*field)(void *, int, const char *),
                      void (*group)(void *), void *context);
// A name into the router model's label of an input or output, also for the peer units, while
// the index is still the record kept (otherwise refused with a warning).
void pesaelink_label(MEMIDX router, BOOL output, ROUTER_KEPT index, const char *short_text,
                     const char *long_text);
// Takes an output answered, as the record found, out of the new-output queue when it waits there.
void pesaelink_new_bus_forget(PESAE_PORT *p, const ROUTER_KEPT &output);
// The first output waiting for its first request (it leaves the queue); NULL_MEMIDX when none.
MEMIDX pesaelink_new_bus_take(PESAE_PORT *p);
