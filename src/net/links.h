// The unit network's links: per peer unit two TCP connections on port 10000 (one carrying this
// unit's messages, one the peer's), a transmit task whose role depends on which unit has the
// lower address, a receive task, the handshake, ETX framing, hello probes, reset and the
// shutdown of links. Owns the listener and the link settings.
#pragma once

#include "comm/comerr.h"
#include "exec/task.h"
#include "port/wintypes.h"

constexpr WORD ZEBNET_PORT = 10000;
constexpr WORD ZEBNET_MAX_MESSAGE = 2048; // bytes of one message on a receive connection
constexpr DWORD ZEBNET_SEND_TIMEOUT = 3000;
constexpr DWORD ZEBNET_PROBE_TIMEOUT = 250;
constexpr BYTE ZEBNET_ETX = 0x03;

extern WORD zebnet_server_socket; // the listener; 0xFFFF until installed
extern LONG zebnet_txrate;        // transmit period in ms (default 4000)
extern char local_ip_address[16]; // this unit's unit-network address as text, "?" unknown

// Start of the unit network: node table, write queue, listener unset. TRUE always.
BOOL zebnet_init();
// Installs the listener when needed and sets up the tasks of every listed peer. TRUE.
BOOL _zebnet_connect(const char *file, int line);
#define zebnet_connect() _zebnet_connect(__FILE__, __LINE__)
// Creates the missing tasks of one peer; own_ip is this unit's address. FALSE when no task
// could be had and the peer has none: the caller deletes the node once it holds no node lock.
BOOL zebnet_task_setup(WORD node, DWORD own_ip);
// Accept callback of the listener.
void zebnet_server_callback(WORD socket, WORD event);
// Opens a client connection to ip's port 10000 into *socket.
COMERR zebnet_socket_setup(DWORD ip, WORD mode, WORD *socket);
void _zebnet_socket_remove(WORD socket, const char *file, int line);
#define zebnet_socket_remove(s) _zebnet_socket_remove(s, __FILE__, __LINE__)
// Sends one framed message (the caller gives the ETX); 0 on success.
COMERR _zebnet_send_message(WORD socket, WORD node, const char *message, WORD length, DWORD timeout,
                            const char *file, int line);
#define zebnet_send_message(s, n, m, l, t) _zebnet_send_message(s, n, m, l, t, __FILE__, __LINE__)

DWORD zebnet_client_transmit_task(USER_PTR node);
DWORD zebnet_server_transmit_task(USER_PTR node);
DWORD zebnet_receive_task(USER_PTR node);

// The receive task's framing of its connection's bytes into messages.
struct ZEBNET_RX_FRAMING {
    char message[ZEBNET_MAX_MESSAGE + 1]; // the message so far; its ETX is put after it
    WORD have;
    bool discarding; // after an over-long message its rest, up to its ETX, is no message
};
typedef void (*ZEBNET_RX_DELIVER)(WORD node, char *message, WORD length);
// Feeds one block of received bytes: each whole, non-empty message of node goes to deliver with
// its ETX at message[length]. A message longer than 2048 bytes is reported and dropped up to
// its ETX.
void zebnet_rx_framing_feed(ZEBNET_RX_FRAMING *framing, WORD node, const BYTE *block, WORD size,
                            ZEBNET_RX_DELIVER deliver);

// Hello probe of the transmit process: while reply_request is above 0 sends "ZHELLO?" every
// 500 ms; the tenth unanswered one resets the link.
void zebnet_hello_probe(WORD node);
// A send on the transmit connection failed: the link resets.
void _zebnet_tx_fail(WORD node, int line);
#define zebnet_tx_fail(node) _zebnet_tx_fail(node, __LINE__)

// TRUE when the node is a guest whose time is up, and its link is then given up (the erase
// flag set, the node deleted by its tasks): a guest that has not finished a handshake within
// the client-kick time, or one whose link has ended. Configured units never expire.
bool zebnet_guest_expired(WORD node);
// Whether a redundancy partner's link was heard from (a whole message, or the partner ending the
// connection) at most within ms before the tick: its link ran until then.
BOOL zebnet_partner_heard(DWORD tick, DWORD within);

// Shutting links down.
void zebnet_remote_netdevice_shutdown(DWORD ip);
void zebnet_local_netdevice_shutdown();
void zebnet_netdevice_interface_shutdown(DWORD ip);
void zebnet_send_erase_messages(DWORD ip);

// The first four bytes last sent to each node, for the debug pages.
extern char zebnet_last_tx[56][5];
