// TSL over UDP, shared by the 3.1/4.0 and the 5.0 driver: binding a display to its named port,
// the port's one socket (opened at task start, closed on standby and release), and the transmit
// buffer sent as one datagram to each display's own address and port.
#pragma once

#include "comm/ip/udp2.h"
#include "statdev/names.h"
#include "writers/rowhandlers.h"
#include "writers/tsl/tsl.h"

BOOL tsludp_setup(const TSL_DRIVER &drv, DWORD device_address1, DEVIDX device_index);
BOOL tsludp_port_setup(const TSL_DRIVER &drv, WORD port, COMM_CHANGE_HDLR change_fnc);
BOOL tsludp_port_close(const TSL_DRIVER &drv, WORD port, COMM_CHANGE_HDLR change_fnc);
BOOL tsludp_port_remove(const TSL_DRIVER &drv, WORD port, COMM_CHANGE_HDLR change_fnc);
WORD tsludp_buffer_write(const TSL_DRIVER &drv, WORD port, const char *buffer, WORD length);
COMERR tsludp_send(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index, WORD timeout);
// TSL 5.0: from round_open on, each display's message is gathered into the packet of its
// destination (a full packet is sent, one of at most TSL5_PACKET_LIMIT bytes); round_close
// sends every packet gathered. The port task calls both, holding the port lock.
void tsludp_round_open(const TSL_DRIVER &drv, WORD port);
void tsludp_round_close(const TSL_DRIVER &drv, WORD port);

// The entries of a driver of TSL over UDP (rows 132 and 147): the engine's and the UDP
// transport's, each with the driver's table drv. Its row's handlers() name them.
template <const TSL_DRIVER &drv> struct tsludp_entries : tsl_entries<drv> {
    using engine = tsl_entries<drv>;
    static BOOL init() {
        UDP3Init();
        return tsl_engine_init(drv);
    }
    // Setup and update slots: binds the display to the named port of its name.
    static BOOL setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *, WORD,
                      DEVIDX device_index, BOOL) {
        return tsludp_setup(drv, device_address1, device_index);
    }
    // Opens the port's socket (task start, back to active), closes it on standby, releases
    // the port after its last display.
    static BOOL port_setup(WORD port) { return tsludp_port_setup(drv, port, engine::change_fnc); }
    static BOOL remove_udp_port(WORD port) {
        return tsludp_port_close(drv, port, engine::change_fnc);
    }
    static BOOL port_remove(WORD port) { return tsludp_port_remove(drv, port, engine::change_fnc); }
    static WORD buffer_write(WORD port, const char *buffer, WORD length) {
        return tsludp_buffer_write(drv, port, buffer, length);
    }
    static COMERR send(WORD port, SDVIDX statdev_index, WORD timeout) {
        return tsludp_send(drv, port, statdev_index, timeout);
    }
    static void round_open(WORD port) { tsludp_round_open(drv, port); }
    static void round_close(WORD port) { tsludp_round_close(drv, port); }
    static COMM_HANDLERS handlers() {
        return device_row_handlers(init, setup, engine::remove, engine::change_fnc);
    }
};

using koqtslu = tsludp_entries<koqtslu_driver>;
using koqtsl5u = tsludp_entries<koqtsl5u_driver>;
