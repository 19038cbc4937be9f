// The unit network's receive process: every message a peer sends on its link, beyond the
// link-level ones the receive task handles itself, is dispatched here by its first letters:
// control messages, live state (crosspoints, status reports, variables, signals, I/O names,
// output requests, file transfers) and configuration records. Owns the per-peer event counters.
#pragma once

#include "port/wintypes.h"

// Classes of the per-peer event counters.
enum ZEBNET_RX_EVENT : int {
    ZRXE_CONTROL = 0, // "Z..." control messages
    ZRXE_DO = 1,      // crosspoints
    ZRXE_DC = 2,      // output requests and their replies ("DQ", "DC")
    ZRXE_SR = 3,      // status-device reports
    ZRXE_SG = 4,      // signal connections
    ZRXE_RECORD = 5,  // configuration records
    ZRXE_VC = 6,      // variable changes
    ZRXE_COUNT = 7
};

// Handles one message of the peer at node: message holds length bytes without the ETX (the ETX
// follows them). 1 when it was recognised and handled, 0 when not (an unknown code, or a
// record code without a handler). A configuration record that arrives while the configuration
// files load waits in the calling task until the load has ended and is executed then.
WORD zebnet_receive_process(WORD node, char *message, WORD length);
// "DQ": an output request of the peer; nothing is done with it.
void _zebnet_output_request_process(WORD node, const char *message, WORD length, int line);
#define zebnet_output_request_process(n, m, l) _zebnet_output_request_process(n, m, l, __LINE__)
// "DC": the reply to an output request; the output it names leaves the peer's output-request
// queue when it is waiting there.
void zebnet_output_request_reply_process(WORD node, const char *message, WORD length);

// The counter of one class of messages received from node (wraps at 256); 0 out of range.
BYTE zebnet_rx_event_count(WORD node, ZEBNET_RX_EVENT event);
