// The configuration console link over TCP: server 1 (10015) for Vexo, server 0 (10005) for peer
// units relaying their serial console, and the client side that relays this unit's console
// records to other units' 10005. Messages end with ETX; owns the 64 connection slots, the
// target list and the two servers' activity countdowns.
#pragma once

#include <atomic>
#include <cstdint>

#include "port/wintypes.h"

constexpr BYTE WAQNEOM = 0x03;                // ETX: the end of every message on the link
constexpr WORD MAX_WAQNSOCKET = 64;           // connection slots, servers and clients together
constexpr WORD WAQNET_SERVER_PORT0 = 10005;   // peer units
constexpr WORD WAQNET_SERVER_PORT1 = 10015;   // Vexo
constexpr DWORD WAQNET_ACTIVE_MS = 4000;      // a server's activity countdown
constexpr DWORD WAQNET_IDLE_CLOSE_MS = 10000; // a receive slot's silence before it is closed
constexpr WORD WAQNET_RX_SIZE = 2000;         // receive assembly buffer
constexpr WORD WAQNET_TX_SIZE = 1500;         // transmit task's assembly buffer

// Set by the first client set-up: records of the serial console are relayed from then on.
extern std::atomic<BOOL> waqnet_enabled;
// On: the serial console's records are relayed to the targets but not executed here (records
// beginning "VC" excepted). Written by the target handler, read by the serial console task.
extern std::atomic<BOOL> ZEBcona_local_console_ignore;

// Start-up: the slots, the locks and the report queues. Nothing listens yet.
void waqnet_init();
// Opens server user (0: 10005, 1: 10015) once; another user is refused with a report.
void waqnet_server_setup2(int user);
void waqnet_server_setup();
// The node-definition file's console-client handler: p1 is a client address (first octet in
// the high byte). Opens server 0; the unit's own address is ignored; an address already held
// keeps its slot.
void waqnet_client_define(WORD line, char *str1, char *str2, DWORD p1, DWORD p2, DWORD p3);
// The node-definition file's flag handler: code 10 sets automatic client set-up from p1.
void waqnet_autosetup_fnc(WORD code, char *str1, char *str2, DWORD p1, DWORD p2, DWORD p3);
// Connects the defined clients that are not connected and starts their transmit tasks.
void waqnet_client_setup(BOOL manual);
void waqnet_client_remove(BOOL manual);
// Relays one record (length bytes, no ETX) to every enabled, connected client slot. Called by
// the serial console task for each of its records and by the web API.
void waqnet_message_output(const char *message, WORD length);
// The handler of system variable SV_WAQNET_TARGET: "all", "local"/"console", or a ';' list of
// addresses. Other types are ignored.
void waqnet_variable_hdlr(int32_t type, const char *info);
// Whether server user's activity countdown runs (a record, console-online message or report
// within the last 4000 ms); checking runs it down. Reports are queued only while one runs.
BOOL waqnet_client_active_check(int user);
// Either server's countdown runs: the answer the report queues ask for.
BOOL waqnet_any_client_active();
// The slot serving server user, connected; FALSE while no connection is taken over.
BOOL waqnet_server_connected(int user);
// Whether the client slot holding ip_address is a target of relayed records; FALSE when none
// holds it.
BOOL waqnet_client_enabled(DWORD ip_address);
// The receive task's message handling of server user on bytes read, on a connection of none
// (replies end at the send); fresh starts a new connection. For the fuzz target and tests.
void waqnet_receive_block(int user, const BYTE *block, WORD size, BOOL fresh);
// The trace of the link: only while debug flag 33 is on.
void waqnet_print_message(const char *label, const char *message, WORD length);
