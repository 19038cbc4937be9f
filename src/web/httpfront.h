// The front of the HTTP port: it accepts the web's clients, reads each request whole (headers
// and body) within one deadline, and only then passes it to the HTTP server, which listens on a
// loopback port of its own, relaying the reply back. A client that sends slowly, or nothing,
// holds a descriptor and a place here, never one of the server's workers.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

// The header the front adds to every request it passes: its token and the client's address.
constexpr char HTTP_FRONT_HEADER[] = "X-Zeb-Front";
// Connections in their request at once, in all and from one address. Past them one is pushed
// out: one that has sent nothing (the longest waiting first), then the longest waiting of the
// address holding most; a newcomer whose own address is at its cap pushes out one of its own.
constexpr size_t HTTP_FRONT_PLACES = 256;
constexpr size_t HTTP_FRONT_PLACES_PER_ADDRESS = 32;
// Connections in all, those whose reply is under way too; a newcomer past them is closed. The
// bound leaves the unit's other ports their descriptors whatever comes to this one.
constexpr size_t HTTP_FRONT_CONNECTIONS = 320;
// The longest request head, and body, the front takes.
constexpr size_t HTTP_FRONT_HEAD_MAX = 16384;
constexpr size_t HTTP_FRONT_BODY_MAX = 65536;
// Reply bytes held for one client at most; the rest waits in the server's socket.
constexpr size_t HTTP_FRONT_REPLY_HELD = 262144;
// A reply in which no byte moves for this long (the client takes none, or the server sends
// none) is cut on both sides.
constexpr DWORD HTTP_FRONT_SEND_IDLE_MS = 10000;
// After its reply a connection is read and dropped this long at most, so that bytes the client
// sent beyond its request do not make the close a reset that loses the reply's end.
constexpr DWORD HTTP_FRONT_LINGER_MS = 2000;

// Listens on port (0: any free one) of every IPv4 address and passes each whole request to the
// server at 127.0.0.1:inner_port with the header "X-Zeb-Front: <token> <client address>"; a
// request not whole request_timeout_ms after its connection came is answered 400 (headers not
// whole) or 408 (body not whole), a connection that sent nothing is closed. The bound port, or
// 0 (nothing started) when the port cannot be had or the front runs already.
WORD http_front_start(WORD port, WORD inner_port, DWORD request_timeout_ms);
// Closes every connection and the listener; returns when the front's thread has ended.
void http_front_stop();
// The client address (network order) of a request the front passed, from the value of its
// header; FALSE when the value is missing or does not carry this front's token.
BOOL http_front_client(const char *header, DWORD *address);
