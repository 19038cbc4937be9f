// The global network's links: the manager task, a client or server task per peer node, the
// message framing on TCP (text ended by 0x03, at most 2048 bytes), the transmit buffers, the
// connect step, the idle and close messages and the supervision of silent links.
#pragma once

#include "comm/comerr.h"
#include "exec/task.h"
#include "port/wintypes.h"

constexpr BYTE GBLEOT = 0x03;
constexpr LONG IDLE_MESSAGE_TIME = 10000;
constexpr LONG GBLNET_CLIENT_SILENCE = 15000;
constexpr LONG GBLNET_SERVER_SILENCE = 20000;
constexpr LONG GBLNET_SETTLE_SILENCE = 60000;   // both, while gblnet_startup runs
constexpr DWORD GBLNET_NODE_START_TIME = 75000; // node tasks open no link before this tick

enum APCOMERR : WORD { APCOM_OK = 0, APCOM_TIMEOUT = 1, APCOM_NOTREADY = 2 };

// A complete message of a link (its text without the end byte, NUL after it).
typedef void (*GBLNET_RXFNC)(WORD node, char *text, WORD length);

DWORD gblnet_manager_task(USER_PTR arg);
DWORD gblnet_client_task(USER_PTR node);
DWORD gblnet_server_task(USER_PTR node);

// Reads the node's link and hands each complete message to rxfnc; "ZCLOSE" and "ZHELLO?" are
// answered here. Bytes of an unfinished message stay with the node for the next call.
APCOMERR gblnet_receive(WORD lockusr, WORD node, WORD timeout, GBLNET_RXFNC rxfnc);
// The framing of gblnet_receive over bytes already read: each complete message handled as
// there, a partial one kept with the node. The count of complete messages; *closed after
// "ZCLOSE".
WORD gblnet_receive_bytes(WORD node, const BYTE *bytes, WORD size, GBLNET_RXFNC rxfnc,
                          bool *closed);
COMERR _gblnet_write_txbuffer(WORD node, const void *message, WORD length, WORD timeout,
                              BOOL *flushed);
COMERR gblnet_send_txbuffer(WORD node, WORD timeout);
COMERR _gblnet_send_message(WORD node, const void *bytes, WORD length, WORD timeout);
// setup FALSE: whether the node has a link. setup TRUE without a socket: connect to the peer
// (TRUE when connected). setup TRUE with a socket: take over an accepted socket (FALSE).
BOOL _gblnet_node_socket_setup(WORD node, WORD socket, BOOL setup);
BOOL gblnet_socket_setup(DWORD address, WORD *socket);
BOOL _gblnet_node_socket_remove(WORD node, const char *file, int line);
#define gblnet_node_socket_remove(n) _gblnet_node_socket_remove(n, __FILE__, __LINE__)
COMERR gblnet_idle_message_send(WORD node, WORD timeout);
COMERR gblnet_close_message_send(WORD node, WORD timeout);
COMERR gblnet_idle_message_reply(WORD node, WORD timeout);
void gblnet_comled_check(WORD node);
void dbg_print_message(const char *prefix, WORD node, const char *text, WORD length);
