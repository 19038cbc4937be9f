// The second and third UDP port layers: plain UDP for other makers' devices, without packet
// id or device routing. A second-layer handle has one socket and a remote port that is its
// default destination and, when not 0, the only sender port it accepts; a third-layer handle
// has one socket and sends wherever each call says. Owns both handle tables.
#pragma once

#include "comm/comerr.h"
#include "comm/ip/udp.h"
#include "port/wintypes.h"

// Front-panel events of the UDP layers.
constexpr WORD UIPDEVT_UDPTX = 13;
constexpr WORD UIPDEVT_UDPRX = 14;

typedef struct {
    SOCKET hsock[2]; // [0] the handle's socket, -1 when closed; [1] not used
    BOOL blocking;
    UINT event_flag;
    int32_t uip_tx_report_gtick; // 0 none yet
    int32_t uip_rx_report_gtick;
    WORD ip_port; // remote port
} COMUDP2_CTRL;

typedef struct {
    SOCKET hsock;
    BOOL blocking;
    UINT event_flag;
    int32_t uip_tx_report_gtick;
    int32_t uip_rx_report_gtick;
} COMUDP3_CTRL;

extern COMUDP2_CTRL comudp2_ctrl[MAX_UDP_PORT];
extern COMUDP3_CTRL comudp3_ctrl[MAX_UDP_PORT];

void UDP2Init();
void UDP3Init();
// A second-layer handle bound to any local address and a free port, remote port ip_port.
COMERR UDP2Install(WORD hardware_port, WORD ip_port, BOOL blocking, WORD *handle);
// Bound to ip_addr (host order; 0 or 255.255.255.255: any) and source_port (0: any free).
// *handle is written on success and after a mode or bind failure (the handle is free again).
COMERR UDP2Install2(WORD hardware_port, DWORD ip_addr, WORD ip_port, WORD source_port,
                    BOOL blocking, WORD *handle);
// A third-layer handle bound to local_ip_addr and source_port as above.
COMERR UDP3Install(WORD hardware_port, DWORD local_ip_addr, WORD source_port, BOOL blocking,
                   WORD *handle);
COMERR UDP2Uninstall(WORD handle);
COMERR UDP3Uninstall(WORD handle);
// Waits up to timeout ms and reads at most *length - 1 bytes of one datagram. A bad handle or
// a closed socket gives COMERR_GENERAL with a report; a second-layer handle with a remote port
// refuses other senders with COMERR_RCVPORT (the datagram is consumed).
COMERR UDP2ReceiveBuffer(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length,
                         DWORD timeout);
COMERR UDP3ReceiveBuffer(WORD handle, DWORD *ipaddress, WORD *port, BYTE *RecvBuf, WORD *length,
                         DWORD timeout);
// Sends length bytes to ipaddress at port (the remote port when 0). Never broadcasts.
COMERR UDP2SendBuffer(WORD handle, DWORD ipaddress, WORD port, const BYTE *buffer, WORD length,
                      DWORD timeout, BOOL broadcast_allowed);
// Sends length bytes to ipaddress at port, the port taken as given.
COMERR UDP3SendBuffer(WORD handle, DWORD ipaddress, WORD port, const BYTE *buffer, WORD length,
                      DWORD timeout);
// The handle's activity bits, cleared; fatal before TCP/IP is installed or for a bad handle.
UINT comudp2_event_flag(WORD handle);
UINT comudp3_event_flag(WORD handle);
// Reports traffic to the front panel at most once a second per direction and handle.
void comudp2_uip_report(WORD handle, WORD event, WORD iptype, DWORD ipaddress, WORD ipport,
                        int line);
void comudp3_uip_report(WORD handle, WORD event, WORD iptype, DWORD ipaddress, WORD ipport,
                        int line);
void comudp2_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                           int message_length);
void comudp3_print_message(const char *str, DWORD ipa, WORD port, const BYTE *message,
                           int message_length);
// The last socket error number; traced with its name under the UDP debug flag.
int comudp3_get_last_error(WORD n, int line);
