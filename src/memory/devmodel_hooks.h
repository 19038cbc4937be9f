// What the status-device store asks of the device-model table, which lives in a later tier:
// the attribute questions and the networked display units' port-name rule, reached through a
// table that the device ports register at start-up. Until then a stand-in answers for a few
// known rows and FALSE for every other model.
#pragma once

#include "port/wintypes.h"

// Device models the status-device port names depend on.
constexpr WORD RM_KOQ3590NET = 121;
constexpr WORD RM_VIPNET = 124;
constexpr WORD RM_KOQ_HVNET = 141;
constexpr WORD RM_KLDKMXNET = 150;

struct DEVMODEL_QUERIES {
    BOOL (*comm_hardware_serial)(WORD model);    // the row's hardware is a serial port
    BOOL (*comm_gpio)(WORD model);               // a GPI/O device
    BOOL (*comm_screen_device)(WORD model);      // a networked screen device with sub-devices
    BOOL (*comm_device_type_router)(WORD model); // reads a router or switcher
    BOOL (*comm_network_device)(WORD model);     // reached over the network
    // The port part of a networked display's socket name: the name less a trailing number
    // that follows a punctuation character. socket_name_size 0 means the whole text. The
    // length written to dst (at most port_name_size - 1 characters), 0 for an invalid name.
    WORD(*koq3590net_port_name_extract)
    (char *dst, WORD port_name_size, const char *socket_name, WORD socket_name_size);
};

// Installs the table (copied; a null slot keeps the stand-in's answer); null restores the
// stand-in altogether.
void devmodel_queries_register(const DEVMODEL_QUERIES *queries);
// Sets the port-name rule alone, which the networked display driver owns (null restores the
// stand-in's); the table's other registration keeps it.
void devmodel_port_name_extract_register(WORD (*extract)(char *dst, WORD port_name_size,
                                                         const char *socket_name,
                                                         WORD socket_name_size));

BOOL devmodel_hardware_serial(WORD model);
BOOL devmodel_gpio(WORD model);
BOOL devmodel_screen_device(WORD model);
BOOL devmodel_device_type_router(WORD model);
BOOL devmodel_network_device(WORD model);
WORD devmodel_port_name_extract(char *dst, WORD port_name_size, const char *socket_name,
                                WORD socket_name_size);
