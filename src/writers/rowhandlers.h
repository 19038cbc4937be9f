// The device-model row handlers the networked writers build alike: a row's own init, setup,
// remove and port name with the framework's null entries for the rest, the port named by the
// whole device name, and the row whose update is its setup and whose port is named from the
// device's name.
#pragma once

#include "comm/devmodel.h"
#include "statdev/names.h"

inline COMM_HANDLERS net_row_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup,
                                      COMM_REMOVE_HDLR remove, COMM_PORTNAME_HDLR portname) {
    COMM_HANDLERS h = {};
    h.init = init;
    h.setup = setup;
    h.remove = remove;
    h.portname = portname;
    h.register_port = null_register;
    h.lock = null_prelock;
    h.init_fnc = null_init_fnc;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    return h;
}

// A port named by the whole device name, which holds no "::".
inline BOOL whole_name_port(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                            char *port_name, WORD port_size, const char *) {
    return statdev_port_name(statdev_index, socket_name, socket_size, port_name, port_size);
}

// A row whose update is its setup and whose port is named from the device's name.
inline COMM_HANDLERS device_row_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup,
                                         COMM_REMOVE_HDLR remove, COMM_CHANGE_HDLR change) {
    COMM_HANDLERS h = net_row_handlers(init, setup, remove, statdev_name_extract);
    h.change = change;
    h.update = setup;
    return h;
}
