// ICMP echo (RFC 792) to one host for the network debug page: requests over a raw IPv4 socket,
// or over a datagram ICMP socket when the raw-socket right is missing and the system allows
// one, and the count of replies that came back within the time-out.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

constexpr int PING_DATALEN = 56;                   // data bytes of a request
constexpr int PING_PACKET_SIZE = 8 + PING_DATALEN; // ICMP header and data
constexpr int PING_TIMEOUT_MIN_MS = 1000;

// Sends count requests to host (dotted address or name), each awaiting its reply for the
// time-out (whole seconds, at least one). The number of good replies; 0 on any set-up failure,
// with no socket left open. One ping at a time: a second caller waits.
int Ping(const char *host, int count, BOOL quiet, int timeout_ms);

// The Internet checksum (RFC 1071) of length bytes taken as 16-bit words in the unit's order.
WORD cal_chksum(const BYTE *data, int length);
// Builds the echo request with seq into the send buffer; its length (64).
int pack(int seq);
// 1 when the received packet (with its IP header) is an echo reply to this process, else -1.
int unpack(const BYTE *packet, int length);
// The request last built by pack (PING_PACKET_SIZE bytes).
const BYTE *ping_sendpacket();
