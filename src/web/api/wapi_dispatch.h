// The web API's framing and dispatcher: splits one request off a received message, checks that
// it comes from the connection's own user (and from an administrator where it must), runs it
// or hands it to its handler, and the common reply paths to one connection or to all.
#pragma once

#include "comm/comerr.h"
#include "port/wintypes.h"

constexpr char WAPI_ETX = 0x03;
constexpr char WAPI_RS = 0x04;
constexpr WORD WAPI_TX_TIMEOUT = 250;

// The transmit function to one connection: slot, message, length, time-out (ms), immediate and
// the caller's line.
typedef COMERR (*WAPI_TX_FNC)(WORD slot, const BYTE *message, WORD length, WORD timeout,
                              BOOL immediate, int line);
extern WAPI_TX_FNC wapi_tx_fnc;

// Installs the transmit function (the websocket server, as it starts).
void wapi_install(WAPI_TX_FNC fnc);
// Dispatches the request at request (length bytes remain in the message) from slot: the bytes
// it used, 0 when the request was not recognised or is incomplete.
WORD wapi_event_receive(WORD slot, const BYTE *request, WORD length, BOOL immediate);
// A finished message to one connection; 0 when no transmit function is installed.
COMERR wapi_send(WORD slot, const BYTE *message, WORD length, BOOL immediate);
// "WE" NUL "00" NUL command user NUL body ETX to every connection (ring 0); with none
// connected the all-clients and live rings are emptied instead.
void wapi_console_message_return(WORD slot, const char *user, const char *command, const BYTE *body,
                                 WORD length);
// A finished message to every connection (ring 0), or the rings emptied when none is there.
void wapi_device_update_sendall(const BYTE *message, WORD length);
// TRUE when the named web API user holds "Admin" (the built-in administrator included).
BOOL wapi_user_is_admin(const char *name);
