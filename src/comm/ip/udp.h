// The first UDP port layer: 64 numbered handles, each with a receive socket bound to a local
// port and a send socket, an optional 8-character packet id written at the start of every
// datagram sent and checked on every datagram read, and one broadcast-capable send socket
// per network device so that broadcasts reach every network and unicasts leave through the
// device whose subnet holds the destination. Owns the handle table and those device sockets.
#pragma once

#include "comm/comerr.h"
#include "port/wintypes.h"

typedef int SOCKET;
typedef unsigned int UINT;

constexpr WORD MAX_UDP_PORT = 64; // also "no handle"
constexpr int NUMSOCK = 2;
constexpr int RXSOCK = 0;
constexpr int TXSOCK = 1;
constexpr int UDP_PACKETID_LENGTH = 8;
constexpr const char *UDPPACKETID = "QRUDP001";
constexpr int NUMBER_NETWORK_ADAPERS = 4;
constexpr WORD NULL_COMWAIT_DEVICE = 0xFFFF;
// Activity bits of every transport handle, read and cleared by the front panel.
constexpr UINT COMM_EVENT_RX = 0x08;
constexpr UINT COMM_EVENT_TX = 0x10;
// Debug flag of every UDP layer's traces ("9 - Show ComUdp").
constexpr int DEBUG_FLAG_COMUDP = 0x39;

typedef struct {
    SOCKET hsock[NUMSOCK]; // -1 when closed
    BOOL blocking;
    UINT event_flag;
    WORD ip_port; // local port of the receive socket, default destination of sends
    char packetid[UDP_PACKETID_LENGTH + 1];
    WORD wait_event_user;
} COMUDP_CTRL;

typedef struct {
    SOCKET hsock;     // 0 until comudp_set_tx_network_adapter opens it
    DWORD ip_address; // host byte order
    DWORD subnetmask; // host byte order
} COMUDP_NETWORK_ADAPTER;

extern COMUDP_CTRL comudp_ctrl[MAX_UDP_PORT];
extern COMUDP_NETWORK_ADAPTER comudp_tx_adapter[NUMBER_NETWORK_ADAPERS];

// Receive function of a socket registered with an event-wait user.
typedef COMERR (*COMEVENT_RXFNC)(WORD port_idx, WORD device_no, DWORD timeout);

// Fresh handle table: every handle free, sockets -1, no flags, no packet id.
void UDPInit();
// Clears the network-device send sockets' records (socket, address and mask 0).
void UDPInit2();

// Opens a handle: a receive socket bound to ip_port on every local address and a send socket.
// packetid (its first 8 characters; null or "" for none) is written into and checked on
// every datagram. *handle gets the handle, also after a socket failure (the handle is then
// free again); with no free handle COMERR_NOHANDLE and *handle untouched.
COMERR _UDPInstall(WORD hardware_port, WORD ip_port, BOOL blocking, WORD *handle,
                   const char *packetid);
#define UDPInstall(hw, port, blocking, handle, id) _UDPInstall(hw, port, blocking, handle, id)
// Closes both sockets and frees the handle.
COMERR UDPUninstall(WORD handle);

// Registers the handle's receive socket with event-wait user com_event_user.
void UDPEventRegister(WORD port_idx, WORD handle, WORD com_event_user, COMEVENT_RXFNC rxfnc);
// Posts a message to the event-wait user that watches the handle.
void comudp_wait_set_event(WORD handle, WORD msgType, const void *message_buffer,
                           WORD message_buffer_length);

// Waits up to timeout ms for a datagram and reads at most *length - 1 bytes of it into
// RecvBuf. The outputs (sender address in host order, port, bytes read) are written only on
// COMERR_OK; a datagram without the handle's packet id gives COMERR_IDNOTFOUND.
COMERR _UDPReceiveBuffer(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length,
                         DWORD timeout);
#define UDPReceiveBuffer(h, ip, buf, len, tmo) _UDPReceiveBuffer(h, ip, nullptr, buf, len, tmo)
#define UDPReceiveBuffer2(h, ip, port, buf, len, tmo) _UDPReceiveBuffer(h, ip, port, buf, len, tmo)
// As _UDPReceiveBuffer without waiting: for a socket the event wait found readable.
COMERR UDPReceivePacket(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length);
// As _UDPReceiveBuffer, but accepts only datagrams from port ip_port (COMERR_RCVPORT) and
// checks no packet id.
COMERR UDPReceiveBuffer3(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length,
                         DWORD timeout);
// COMERR_OK when a datagram waits within timeout ms; nothing is read.
COMERR UDPReceiveWait(WORD handle, DWORD timeout);

// Writes the packet id into buffer and sends length bytes to ipaddress (host order) at port
// (the handle's port when 0). Addresses outside the local subnets are broadcasts when
// broadcast_allowed; with two or more network devices broadcasts leave through every device
// and unicasts through the device whose subnet holds them, unless broadcast_disallowed.
COMERR _UDPSendBuffer2(WORD handle, DWORD ipaddress, WORD port, BYTE *buffer, WORD length,
                       DWORD timeout, BOOL broadcast_allowed, BOOL broadcast_disallowed,
                       BOOL override);
COMERR _UDPSendBuffer(WORD handle, DWORD ipaddress, WORD port, BYTE *buffer, WORD length,
                      DWORD timeout, BOOL broadcast_allowed);
#define UDPSendBuffer2(h, ip, port, buf, len, tmo) _UDPSendBuffer(h, ip, port, buf, len, tmo, TRUE)
// Broadcasts from the handle's receive socket to 255.255.255.255 at port (ip_port when 0), so
// that peers answer to the handle's own port; ipaddress serves only the trace.
COMERR UDPSendBufferRX(WORD handle, DWORD ipaddress, WORD port, BYTE *buffer, WORD length,
                       DWORD timeout);

// Ties the receive socket to network device index's interface (255 or a device not present:
// unties it). TRUE when the socket option cannot be set.
BOOL UDPBind(WORD handle, WORD index);
// Opens one broadcast-capable send socket per network device, bound to the device's address
// at ip_port (0: any free port). TRUE when every device's socket is ready.
BOOL comudp_set_tx_network_adapter(WORD ip_port);
// FALSE when the address (host order) is a host on a local network device's subnet or on
// loopback; TRUE for the limited broadcast, subnet broadcast and network addresses and for
// everything outside the local subnets.
BOOL comudp_broadcast_message(DWORD remote_ipaddress);
// The handle's activity bits, cleared; fatal before TCP/IP is installed or for a bad handle.
UINT comudp_event_flag(WORD handle);
// TRUE when buffer begins with the handle's packet id (an empty id always matches).
BOOL comudp_packet_validate(WORD handle, const BYTE *buffer);
// Debug print of one datagram (debug flag 0x39).
void _comudp_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                           int message_length, BOOL override);
#define comudp_print_message(s, ip, port, m, l) _comudp_print_message(s, ip, port, m, l, FALSE)
// Plain traces of the bytes from offset 8 (printable as characters, others as "<%02x>"), under
// the UDP debug flag and verbosity 1: with field separators, and without them (this one
// quiet for the GPI ports while flag 0x60 is on and for discovery and set-up while 0x61 is).
void x_comudp_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                            int message_length);
void old_comudp_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                              int message_length);

// What the UDP traces need of the GPI boards, registered by them at start-up. (Activity
// reports reach the front panel through the TCP layer's tcpip_uip_event_hook.)
struct comm_udp_hook_table {
    // Names of the GPI boards' function codes and message classes, for the trace of port
    // 10016; empty, the trace shows the numbers.
    const char *(*function_code_name)(BYTE code);
    const char *(*message_class_name)(BYTE message_class);
};
extern comm_udp_hook_table comm_udp_hooks;

// Shared by the three UDP layers: waits until the socket is readable (or writable) for at
// most timeout ms. 1 ready, 0 timed out, -1 the wait failed. Works for any descriptor number.
int comudp_socket_wait(SOCKET s, BOOL for_write, DWORD timeout);
