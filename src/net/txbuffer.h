// The small services the unit network's link tasks share: the per-node transmit buffer, the
// unit network settings set through system variables, the traffic log of the last four seconds
// and the node fields as text. Owns the settings and the traffic log.
#pragma once

#include "comm/comerr.h"
#include "exec/task.h"
#include "port/wintypes.h"

constexpr DWORD TIMEOUT_TXMSG = 3000;
constexpr DWORD MAX_ZEBNET_QUEUE_SIZE = 1024;
constexpr LONG ZEBNET_OFFLINE_LIMIT = 900000;
constexpr LONG TXMSG_PERIOD = 250;
constexpr WORD MAX_TRAFFIC_LOG = 4;

// Which units records (cfg_transfer_enable, core/settings.h) and variable changes go to.
enum CFGTXF : DWORD {
    CFGT_NONE = 0,
    CFGT_BKP = 1,
    CFGT_EXP = 2,
    CFGT_ZEB = 3,
    CFGT_WBC = 4,
    CFGT_ALL = 7,
    CFGT_WBN = 8,
    CFGT_WBUP = 16,
    CFGT_MSK = 31,
};
extern DWORD cfg_transfer_variable_enable; // default CFGT_BKP
extern WORD zebnet_debug_channel;          // unit ID whose messages are traced; 255 all

// Writes message (length bytes, its ETX included) into the node's transmit buffer, sending the
// buffer first when the message would not fit, and a message longer than the buffer by itself
// after it. A null message flushes. The result of the last send (0 when none); *flushed (may be
// null) TRUE when the buffer went out.
COMERR _zebnet_write_txbuffer(WORD socket, WORD node, const char *message, WORD length,
                              DWORD timeout, BOOL *flushed, const char *file, int line);
#define zebnet_write_txbuffer(s, n, m, l, t, f)                                                    \
    _zebnet_write_txbuffer(s, n, m, l, t, f, __FILE__, __LINE__)
// Sends and empties the buffer; 0.
COMERR zebnet_send_txbuffer(WORD socket, WORD node);
// Called right after an entry was added to one of the node's update queues (head *start, tail
// *end, *count entries): a queue of 1024 entries, or one of a unit out of the running state for
// 900000 ms of accumulated checks, drops its oldest entry through drop_oldest, which takes the
// head entry off and releases it the way a sent entry is released.
typedef void (*ZEBNET_QUEUE_DROP)(WORD node, WORD *start, WORD *end);
void zebnet_queue_check(const char *name, WORD node, WORD *start, WORD *end, WORD *count,
                        ZEBNET_QUEUE_DROP drop_oldest);
void zebnet_post_tx_task(WORD node);
void zebnet_post_client_kick(WORD node);
void zebnet_txmsg_pace_init(WORD node);

// Handler of the unit network system variables (rows 15 to 19 and 58).
void zebnet_variable_hdlr(int32_t type, const char *text);
// Registers it for its rows.
void zebnet_variables_register();

// Traffic log: messages counted per second over the last four seconds.
extern WORD zebnet_traffic_log[MAX_TRAFFIC_LOG];
extern WORD zebnet_traffic_log_ptr;
extern WORD zebnet_traffic_log_used;
// Clears the slots and starts the task that moves to the next slot once a second.
void zebnet_traffic_log_init();
DWORD zebnet_traffic_log_task(USER_PTR);
// One round of that task: the next slot, cleared.
void zebnet_traffic_log_advance();
void zebnet_traffic_log_update2();
WORD zebnet_traffic_log_status();

// One field of a node as text (formats 0 to 5); its length, 0 when it does not fit.
WORD zebnet_node_dump_output(char *buffer, WORD size, WORD node, int format);
// The fields of *node (56: the first listed) in the given formats one after the other; advances
// *node to its successor. The total length; 0 for an empty list.
WORD zebnet_node_dump(char *buffer, WORD size, WORD *node, int count, ...);
// As zebnet_node_dump, but *node stays and the successor goes to *next (56 after the last).
WORD zebnet_node_dump2(char *buffer, WORD size, WORD *node, WORD *next, int count, ...);
WORD zebnet_dump_node_id(WORD node);

// Traces of unit network messages on the debug output (debug flag "B - Inter-ZEB traffic"):
// one message of the unit with that ID and address, when zebnet_debug_channel is 255 or that
// ID; and a labelled dump of length2 bytes of a message of length1.
void dbg_print_message(const char *prefix, WORD id, DWORD ip, const char *message, WORD length);
void zebnet_message_dump(const char *label, const char *message, WORD length1, WORD length2);
// TRUE for a message whose body is never written to a log or trace: password and private
// information records ("NP", "PI").
BOOL zebnet_message_secret(const char *message, WORD length);
