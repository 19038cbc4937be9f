// TSL over UDP, shared by the 3.1/4.0 and the 5.0 driver: binding a display to its named port,
// the port's one socket (opened at task start, closed on standby and release), and the transmit
// buffer sent as one datagram to each display's own address and port.
#pragma once

#include "writers/tsl.h"

BOOL tsludp_setup(const TSL_DRIVER &drv, DWORD device_address1, DEVIDX device_index);
BOOL tsludp_port_setup(const TSL_DRIVER &drv, WORD port, COMM_CHANGE_HDLR change_fnc);
BOOL tsludp_port_close(const TSL_DRIVER &drv, WORD port, COMM_CHANGE_HDLR change_fnc);
BOOL tsludp_port_remove(const TSL_DRIVER &drv, WORD port, COMM_CHANGE_HDLR change_fnc);
WORD tsludp_buffer_write(const TSL_DRIVER &drv, WORD port, const char *buffer, WORD length);
COMERR tsludp_send(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index, WORD timeout);
