// The websocket client adapter: four slots, each one outgoing websocket connection (RFC 6455,
// through CivetWeb's client) to a logging host at ws://a.b.c.d:port, addressed by slot number the
// way the TCP layer addresses its connections by handle. Opens and closes a slot's connection,
// sends text messages on it and writes debug lines; what a host sends is only logged.
#pragma once

#include "comm/comerr.h"
#include "port/wintypes.h"

constexpr WORD MAX_WSCLIENT_USER = 4; // also the answer "no slot free"

// Once at start-up: every slot free and reset.
void wsclient_user_init();
// Takes a free slot (the one given back last first; 0, 1, 2, 3 after init); 4 when none.
WORD wsclient_user_setup();
// Gives a slot back; with every slot free, or a slot already free, nothing changes.
void wsclient_user_remove(WORD user);
// Opens the slot's connection to ws://address:ipport and waits for the opening handshake. TRUE
// when the slot is valid: a host that cannot be reached does not fail it, its sends fail.
BOOL wsclient_user_install(WORD user, DWORD ip_address, WORD ipport, void *onmessage);
// Sends a close frame, waits 250 ms and ends the connection and its receive thread.
void wsclient_user_uninstall(WORD user);
// One text message of the first size bytes of buffer, ending early at a NUL. COMERR_OK when the
// client wrote it; nonzero for a slot out of range, not open, or ended by the host.
COMERR wsclient_user_send(WORD user, const char *buffer, WORD size, WORD timeout);
COMERR wsclient_user_receive(WORD user, char *buffer, WORD size, WORD timeout); // nothing
COMERR wsclient_user_event_wait(WORD user, WORD timeout);
DWORD wsclient_user_ip_address(WORD user);
WORD wsclient_user_ip_port(WORD user);
const char *wsclient_user_get_hostname(WORD user); // "" for a slot out of range
// The number of free slots.
WORD wsclient_user_free_count();
