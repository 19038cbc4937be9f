// The Kaleido KMX XML driver: KMX screens (row 150, type 56) that share a name stem form one
// service node with one connection per screen, and their UMD frames (row 151, type 57). Each
// node has its own task that proves every connection with <openID> and sends each message of
// the node to every screen that is on line.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"

constexpr WORD KMX_MAX_SERVICENODE = 256;
constexpr WORD KMX_MAX_FRAME = 4096;
constexpr WORD KMX_MAX_SOCKET = 16; // screens of one node
constexpr WORD KMX_NAME_SIZE = 28;  // node and screen names with their NUL
// Bytes a screen's connection may hold unsent (its screen reads nothing) before the screen is
// written nothing more and given up.
constexpr DWORD KMX_TX_BACKLOG = 2048;

// The node name of a screen name: the name less its ending number and the punctuation before
// it ("KMX1-2" → "KMX1"); a name ending in a letter or space stays whole. FALSE for a name of
// digits only (reported) or one that leaves nothing.
BOOL kldkmx_node_name(const char *screen_name, char *node_name, WORD size);
BOOL kldkmxnet_port_name_extract(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                                 char *port_name, WORD port_size, const char *default_port_name);

BOOL kldkmxnet_init();
// Row 150: the screen joins (or makes) its node; refused at 0.0.0.0 and when all nodes are used.
BOOL kldkmxnet_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                     WORD ipport2, const char *format, WORD model, DEVIDX status_device_index,
                     BOOL first_device);
// Row 151: "node::umd" becomes a frame of an existing node; a name already there is refused.
BOOL kldkmxfrm_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                     WORD ipport2, const char *format, WORD model, DEVIDX status_device_index,
                     BOOL first_device);
// A screen takes its own connection away: the node ends with its last screen and otherwise
// restarts with the others.
BOOL kldkmxnet_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
BOOL kldkmxfrm_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
BOOL kldkmx_evaluation_request(UNIT_TYPE display_type, WORD port_idx, SDVIDX statdev_index);

// The rows and the status-device entries of types 56 and 57.
void kldkmx_bind();

// For tests: a node's number by name (KMX_MAX_SERVICENODE for none), its task state, whether it
// has a task, and its number of screens.
WORD kldkmx_node_number(const char *name);
int32_t kldkmx_task_state(WORD srvnode);
BOOL kldkmx_node_has_task(WORD srvnode);
WORD kldkmx_screens(WORD srvnode);
