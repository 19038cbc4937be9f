// Information requests ("IR"): which tally sources each status device or controlled output
// reads, served in the tally task.
#pragma once

#include "port/wintypes.h"

// Request classes: the status devices that are GPI outputs, the other status devices, the
// controlled router outputs.
constexpr WORD WAPI_IR_SRC_GPI = 1;
constexpr WORD WAPI_IR_SRC_UMD = 2;
constexpr WORD WAPI_IR_SRC_ROC = 3;
// Classes one connection may have waiting; more are refused with a warning.
constexpr WORD WAPI_IR_QUEUE_SIZE = 16;
// The reply is built in this many bytes; an object's source list takes at most LIST_MAX.
constexpr WORD WAPI_IR_REPLY_SIZE = 420;
constexpr WORD WAPI_IR_LIST_MAX = 120;

// Empties the 8 request queues; once, at start.
void wapi_ir_init();
// The dispatcher's handler of "IR".
void wapi_ir_request_receive(WORD slot, const BYTE *request, WORD length);
// A connection closed: its queued information requests go, and so does the one being served.
void wapi_info_request_queue_clear(WORD slot);

// Queues the class named (compared ignoring case) for the connection and asks the tally task
// for an update refresh; any other name is refused with a warning.
void wapi_ir_request(WORD slot, const char *request_class);
// The tally task's step of the information requests of one connection, or of all (slot 8):
// each connection's own scan moves by one object of its class; a class that begins starts its
// scan at the first object, whatever start says. TRUE when no connection has work left.
BOOL wapi_ir_request_execute(WORD slot, BOOL start);
// One "IR" reply to the connection: name, address and count strings (3 per source: its kind,
// then two name parts) from list, which holds at most list_length bytes. A kind without the
// "TLI:" prefix gets it. Only whole sources that fit the reply are sent, and counted.
void wapi_information_reply(WORD slot, const char *name, const char *address, WORD count,
                            const char *list, WORD list_length);
// For tests and the debug pages: the classes waiting on the slot, and the one being served.
WORD wapi_ir_queued(WORD slot);
WORD wapi_ir_serving(WORD slot);
