// The web view of the device ports: one status channel per device port, its definition to a
// page that asks ("CD") and its link state to every page ("CX").
#pragma once

#include "comm/devmodel.h"
#include "port/wintypes.h"

constexpr WORD WEBCOMM_NAME_SIZE = 29; // port names: at most 28 characters
// Socket names: the port name with ":<model>:<device index>" in hex after it.
constexpr WORD WEBCOMM_SOCKET_NAME_SIZE = WEBCOMM_NAME_SIZE + 14;
constexpr WORD WEBCOMM_FORMAT_SIZE = 20;
constexpr WORD WEBCOMM_NO_PORT_ID = 1024;
constexpr WORD WEBCOMM_NO_CHANNEL = 0xFFFF;
// Connection index of a definition request that only refreshes the stored link state.
constexpr WORD WEBCOMM_REFRESH_ONLY = 255;
// Message flag of a status update that removes the channel.
constexpr WORD WEBCOMM_MSG_REMOVE = 4;

// One channel's record (named by its socket name).
struct WEBCOM_STRUCT {
    OBJIDX port_name; // its port-name entry
    WORD model;
    DEVIDX device_index; // all ones: none
    WORD instance;       // among the channels of its port name, from 1
    DWORD address1;      // IPv4 address, or the physical port of a serial model; 0 none
    DWORD address2;
    WORD ipport;
    WORD port_id;    // WEBCOMM_NO_PORT_ID: none
    WORD comled_hdl; // the monitored link, all ones: none
    char format[WEBCOMM_FORMAT_SIZE];
    int32_t led_status; // 1 runs, 0 does not, 255 not monitored, -1 not known yet
    WORD status;        // the last status code sent to one connection
};

// A port-name entry: its channels and the last instance given.
struct WEBPORT_INSTANCE {
    WORD usage;
    WORD instance;
};

// Makes the channel table; once, at start.
void webcomm_init();
// A fresh record.
void webcomm_port_object_init(WEBCOM_STRUCT *record);

// Creates or renews the channel of a device port; its index, or WEBCOMM_NO_CHANNEL when the
// device has no name, address or IP port. Addresses of 0 or all ones count as not given, but
// a serial model's physical port is always given.
WORD webcomm_status_channel_setup(const char *port_name, const char *socket_name, WORD model,
                                  DEVIDX device_index, DWORD address1, DWORD address2, WORD ipport,
                                  WORD port_id, WORD comled_hdl, const char *format);
// The channel of a device as the link monitor names it; WEBCOMM_NO_CHANNEL when none.
WORD webcomm_get_handle(const char *name, WORD model, DWORD device_index, WORD lport);
void webcomm_set_comled_hdl(WORD channel, WORD comled_hdl);
// The device index of the first channel, in name order, of the port name and model that has
// one; all ones when none.
DEVIDX webcomm_get_device_index(const char *port_name, WORD model);
// "CX" of the channel to every connection; flag WEBCOMM_MSG_REMOVE then removes the channel.
void webcomm_status_channel_update(WORD channel, WORD link_state, WORD status, WORD msg_flags,
                                   WORD status_flags);
// Deletes the channel and takes one use off its port-name entry; FALSE for an unknown port name.
BOOL webcomm_status_channel_remove(const char *port_name, WORD channel);

// Sends one port definition to the slot; FALSE when index is past the last channel. Index
// counts the channels in creation order from 0.
BOOL webcomm_port_definition_request(WORD slot, WORD index);
// The definition of the channel after *channel (WEBCOMM_NO_CHANNEL: the first) in creation order,
// which becomes *channel; for connection WEBCOMM_REFRESH_ONLY the given channel itself, whose
// link state is only stored. FALSE when there is no such channel.
BOOL webcomm_port_definition_request2(WORD connection, WORD *channel);
// "CX" of one channel to one connection with the status code, which is stored.
void webcomm_status_update_1(WORD connection, WORD channel, WORD status, BOOL changed);
// Steps *channel to the next channel in creation order and sends its stored status; FALSE at
// the end.
BOOL webcomm_port_status_request_1(WORD connection, WORD *channel);
// TRUE when a channel of that socket name exists.
BOOL webcomm_port_status_request_2(WORD connection, const char *socket_name);

// Where the "CX" messages to every connection go (the all-connections transmit ring); tests
// put a recorder here.
extern void (*webcomm_sendall)(const BYTE *message, WORD length);
// For tests: the record of a channel by socket name (FALSE when none), and a port-name entry.
BOOL webcomm_channel_get(const char *socket_name, WORD *channel, WEBCOM_STRUCT *record);
BOOL webcomm_port_get(const char *port_name, WEBPORT_INSTANCE *entry);
