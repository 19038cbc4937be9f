// The external interface port: TCP servers on 10002, 10003 and 10006 to 10014 whose clients
// send ETX-ended text messages ("\hh" escapes) with configuration records, router output
// records, polls and requests; one receive task per client slot. Also the web API's request
// rings for stored records, the configuration-traffic measure and the time and date report
// requests.
#pragma once

#include "comm/comerr.h"
#include "hashtbl/hashtbl.h"
#include "port/wintypes.h"

constexpr WORD EXTPORT_SLOTS = 16;
constexpr WORD EXTPORT_NO_SLOT = 16;
constexpr WORD EXTPORT_MESSAGE_SIZE = 1000;  // a received message; also the largest one sent
constexpr WORD EXTPORT_CONSOLE_PORT = 10014; // console_tcpip_port: its records are console records
constexpr BYTE EXTPORT_ETX = 0x03;
constexpr int EXTPORT_DEBUG_FLAG = 0x20;      // "0 - ExtPort debug"
constexpr int EXTPORT_NO_PROCESS_FLAG = 0x6D; // "D - CON2 no proc"

// The unit's console message version and capability word, and where a client's are kept.
constexpr WORD ZB2200_message_version = 102;
constexpr DWORD ZB2200_message_capability = 3;
extern WORD ZB2200_console2_message_version;
extern DWORD ZB2200_console2_message_capability;

// One client slot; a row of the port table each.
struct EXTPORTET {
    WORD socket;     // the connection the slot's task serves; 0xFFFF none
    WORD new_socket; // a connection handed over, taken up by the task; 0xFFFF none
    WORD taskHandle; // 512: no task
    BOOL running;
    DWORD PortNumber;
    DWORD ClientID; // 0: free
    WORD comled_handle;
    // Bytes that followed the registration message in the same read: the task's first data.
    WORD first_length;
    BYTE first_data[EXTPORT_MESSAGE_SIZE];
};
extern EXTPORTET ExtPortCtrl[EXTPORT_SLOTS];

// Locks, cleared slots, the request rings. Once, before ExtPortStart.
void ExtPortInit();
// With extport_enable: a TCP server for every row with a port number.
void ExtPortStart();
void ExtPortStop();
// Starts the slot's receive task unless it has one.
void ExtPortTaskCreate(WORD slot, DWORD port, BOOL set_priority);
// Accept handlers: direct ports, registering ports (10012, 10014). Event 0 only.
void ExtPortCallback(WORD handle, WORD event);
void ExtPortCallbackEx(WORD handle, WORD event);
// One block of bytes as a slot's receive task reads it from its connection: escapes, messages
// ended by ETX, and their handling, on the slot's receive state (reset first when fresh, with
// console saying whether the connection came in on the console port).
void ExtPortReceiveBlock(WORD slot, const BYTE *block, WORD size, BOOL console, BOOL fresh);
// One block of bytes as read from a connection waiting for its registration on 10012 or 10014
// (just accepted when fresh): the registration messages it ends and what they do (a slot, a
// reply, the close). TRUE while the connection still waits.
BOOL ExtPortRegistrationReceive(WORD handle, const BYTE *block, WORD size, BOOL fresh);
// Bytes the connections waiting for their registration have brought so far (all of them
// together): what a connection sent counts once the registration task has taken it.
DWORD ExtPortRegistrationBytesTaken();
// Escapes (bit 7 set and backslash as "\hh") and sends one message; 0 for no connection.
// A message above EXTPORT_MESSAGE_SIZE is refused: COMERR_BUFFER, reported.
COMERR ExtPortSendMessage(WORD handle, const BYTE *message, WORD length, WORD timeout);
// Debug dump of a message: "\nEXTP(%d): %s(%03d): " then each byte.
void PrintMessage(WORD handle, const char *direction, const BYTE *message, WORD length);
void dump_extport();

// ---- Requests for stored records (extport_requests.cpp) ----

// A reply to a web client: web socket index, message type, count, total, reply, length.
typedef void (*EXTPORT_REPLY_FNC)(BYTE web_socket_index, WORD mtype, WORD count, WORD total,
                                  const BYTE *reply, WORD length);
// The array_type of an element request for the status devices (walked port by port).
constexpr WORD EXTPORT_POOL_STATDEV = 0xFFFF;
// The builder of one pool element's text: element, buffer, size → length.
typedef WORD (*EXTPORT_ITEM_FNC)(DWORD element, char *buffer, WORD size);

// What the request executors ask of the web application; defaults: no administrator, no
// permission defined (every record readable), replies of element walks go nowhere.
struct EXTPORT_WEB_HOOKS {
    BOOL (*wapi_user_privilege2)(WORD user_object_index);
    BOOL(*wapi_record_permission_database_status2)
    (WORD user_index, WORD record_type_name_index, WORD mtype, WORD record_no, BOOL admin,
     BYTE *permission);
    void (*wapi_console_message_reply_queue_put)(BYTE web_socket_index, WORD mtype, WORD count,
                                                 WORD total, const BYTE *message, WORD length,
                                                 BOOL immediate);
};
extern EXTPORT_WEB_HOOKS extport_web_hooks;

constexpr WORD EXTPORT_REQUESTS = 50;
void ExtPortCfgRequestInit();
// Queues the record types named in a "ZZCFGRQ" message (count names, each ended by NUL or by
// the message's end) for the slot's client and waits until they are served.
void ExtPortCfgRequest(WORD slot, WORD count, const char *names, WORD names_length);
// Queues one web request for the stored records of a type; FALSE (warned) when the ring is full.
BOOL ExtPortCfgRequest2(WORD mtype, BYTE web_socket_index, WORD user_index, WORD user_object_index,
                        WORD record_type_name_index, EXTPORT_REPLY_FNC fnc);
// One step of the configuration buffer task: one record of the request at the head of the
// ring; TRUE when a request was worked on.
BOOL ExtPortCfgRequestExecute2(HASHSCAN_WKSPC *wkspc, BOOL *first, WORD *count, WORD *total);
BOOL ExtPortCfgRequestExecute(HASHSCAN_WKSPC *wkspc, BOOL first);
// Queues one web request for every used element of a pool; FALSE (warned) when full.
BOOL ExtPortCfgGenericRequest(BYTE web_socket_index, WORD user_index, WORD user_object_index,
                              WORD mtype, WORD array_type, EXTPORT_ITEM_FNC fnc);
BOOL ExtPortCfgGenericRequestExecute();
// The configuration buffer task's slot: which 0 the record requests, 1 the element requests.
BOOL extport_cfg_request(int which, BOOL first);
// Requests waiting in the record ring.
WORD extport_cfg_requests_waiting();

// ---- Traffic measure and reports ----

void ExtPortTrafficEvent();
// Users: 0 tally change posts, 1 TCP console status reports, 2 display-unit console monitor.
BOOL ExtPortTrafficBusy(WORD user);
void ExtPortRequestTimeReport();
void ExtPortRequestDateReport();
// Sends the reports requested since the last call to the slot's client.
void ExtPortExecuteTimeReport(WORD slot);
void ExtPortExecuteDateReport(WORD slot);
// Shared with the request module: the slot table's lock and the traffic / report state init.
void extport_lock();
void extport_unlock();
void extport_requests_init();
