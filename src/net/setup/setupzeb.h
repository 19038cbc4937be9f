// The set-up service: a configuration tool finds units (who is online), makes one identify
// itself and sets its network settings, unit ID and unit list, over UDP 10021, TCP 10023 and the
// external interface port; and the unit's own search for units and WUK devices for the front
// panel. Owns the service's sockets, the identify request and the search state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/setup/discovery.h"
#include "port/wintypes.h"

constexpr WORD SETUPZEB_UDP_PORT = 10021;
constexpr WORD SETUPZEB_TCP_PORT = 10023;
// Function codes and message classes of the set-up header.
constexpr BYTE CC_WIO = 16, CC_DSL = 17, CC_USL = 18, CC_SVS = 19;
constexpr BYTE MC_CMD = 1, MC_QRY = 4, MC_QRP = 5, MC_NTF = 6;
// The front panel's LED override event (status and time-out as its two values).
constexpr WORD UIPDEVT_LED_CHANGE = 29;
constexpr WORD SETUPZEB_REPLY_DATA = 2048;
constexpr DWORD SETUPZEB_SEARCH_PASS_MS = 2500;

// Start-up: no connections yet.
void SetupZEB_init();
// End of start-up: the UDP task on 10021 and the TCP server on 10023 with its task.
void SetupZEB_setup();
// The TCP server's callback: code 0 records a newly accepted tool connection.
void SetupZEB_PortCallback(WORD socket, WORD event);

// Dispatches one received message (header and data). udp tells the transport; on TCP handle is
// the connection (replies go back on it), ip the client and port the server port. A message
// through here is taken as possibly broadcast: folder commands run only for a TCP message.
void SetupZEB_rx_process(BOOL udp, WORD handle, DWORD ip_address, WORD port, const char *message,
                         WORD length);
// As above, with what the receive side knows: alone is TRUE when the message came to this unit
// alone (a TCP connection, or UDP sent to one of the unit's own addresses).
void SetupZEB_rx_process2(BOOL udp, WORD handle, DWORD ip_address, WORD port, const char *message,
                          WORD length, BOOL alone);

// TRUE when the set-up data block addresses this unit; comtcpip_network_devices_selected then
// names the interface that matched (none otherwise).
BOOL SetupZEB_unit_selected(const char *data, WORD data_length);
// A host name the network settings may take: labels of 1 to 63 letters, digits and "-" (not
// first or last), joined by "."; at most 63 characters in all.
BOOL SetupZEB_hostname_valid(const char *name);

// The messages this unit sends as a searching tool, broadcast on the bound interface (UDP) or
// sent on the connection socket (TCP).
void SetupZEB_transmit_whoisonline_message(BOOL udp, WORD socket);
void SetupZEB_transmit_select_message(BOOL udp, BOOL wuk, uint64_t mac, WORD socket);
void SetupZEB_transmit_setup_message(BOOL udp, BOOL wuk, uint64_t mac, DWORD ip, DWORD mask,
                                     DWORD gateway, WORD socket);

// Starts a search of online devices on every interface (the front panel's request): the online
// list is emptied and each interface gets the who-is-online query.
void SetupZEB_search_start();
// One turn of the search of online devices after elapsed ms (the UDP task runs it).
void SetupZEB_search_run(DWORD elapsed);
// TRUE while a search runs.
BOOL SetupZEB_search_running();

// Splits a TCP byte stream into messages by the header's DataLength. Bytes are added with
// push; take gives the next whole message (header and data) or 0 when none is complete yet.
struct setupzeb_framer {
    BYTE buffer[2 * SETUPZEB_RX_MAX];
    size_t used = 0;
    // Adds bytes; a message that could never fit the buffer is dropped whole (with a warning).
    void push(const BYTE *data, size_t length);
    size_t take(BYTE *message, size_t size);
};
