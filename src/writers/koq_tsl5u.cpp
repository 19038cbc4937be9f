// TSL 5.0 over UDP (row 147 "KOQTSL5U"): the last step from a router crosspoint to a display.
// Named ports of one socket each (the UDP transport of koq_tslu.cpp), every display sent to its
// own address and port. Owns koqtsl5u_ctrl, the driver's table and the "DefaultPort_" look-up.
#include <cstring>

#include "comm/udp2.h"
#include "exec/report.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "writers/tsludp.h"

namespace {

TSL_DRIVER_STATE koqtsl5u_state;

} // namespace

TSL_PORT koqtsl5u_ctrl[MAX_KOQTSL5UPORT];
const char koqtsl5u_default_port_name[] = "KOQTSL5U~";

const TSL_DRIVER koqtsl5u_driver = {
    .kind = tsl_kind::udp5,
    .prefix = "koqtsl5u",
    .name = "KOQTSL5U",
    .model = RM_KOQ_TSL5U,
    .sdtype = SD_KOQ_TSL5U,
    .signature = TSL5U_SIGNATURE,
    .port_count = MAX_KOQTSL5UPORT,
    .ports = koqtsl5u_ctrl,
    .state = &koqtsl5u_state,
    .default_port_name = koqtsl5u_default_port_name,
    .port_lock_name = "tsl5uprt",
    .port_lock_level = 16,
    .remove_full_text = "Too many KOQs removed",
    .ports_full_text = "Too many KOQTSL5U ports Installed ",
    .idle_wait = KOQTSL5U_REFRESH_TIME,
    .startup_step = KOQTSL5U_REFRESH_TIME,
    .identity = tsl_identity::five,
    .options_each_round = FALSE,
    .follows_changeover = TRUE,
    .evaluation = tsl_evaluation::flag,
    .direct_text_holds_window = FALSE,
    .refresh_on_window_alone = FALSE,
    .serial = FALSE,
    .check_store_port = FALSE,
    .blank_frame_spaces = 0,
    .port_setup = koqtsl5u_port_setup,
    .port_standby = koqtsl5u_remove_udp_port,
    .port_remove = koqtsl5u_port_remove,
    .buffer_write = nullptr,
    .port_lock = nullptr,
    .port_unlock = nullptr,
    .logical_port = nullptr,
    .admit_clients = nullptr,
    .client_timer = nullptr,
    .identity_hook = nullptr,
};

// The UDP port "DefaultPort_<port name>" names, 0 when unset. The whole name is read first;
// configurations written for the name cut to 25 characters are still found under that name.
WORD koqtsl5u_get_ipport(const char *port_name) {
    if (port_name == nullptr)
        return 0;
    char name[64];
    char value[512] = {};
    MySnprintf(name, sizeof name, "DefaultPort_%s", port_name);
    if (get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value) == 0) {
        if (strlen(name) <= 25)
            return 0;
        name[25] = '\0';
        if (get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value) == 0)
            return 0;
    }
    DWORD number = 0;
    for (const char *c = value; *c >= '0' && *c <= '9'; c++) {
        number = number * 10 + static_cast<DWORD>(*c - '0');
        if (number > 0xFFFF)
            return 0;
    }
    return static_cast<WORD>(number);
}

BOOL koqtsl5u_init() {
    UDP3Init();
    return tsl_engine_init(koqtsl5u_driver);
}

BOOL koqtsl5u_setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *, WORD,
                    DEVIDX device_index, BOOL) {
    return tsludp_setup(koqtsl5u_driver, device_address1, device_index);
}

BOOL koqtsl5u_remove(LPORT, DEVIDX device_index, BOOL) {
    tsl_remove_request(koqtsl5u_driver, device_index);
    return TRUE;
}

void koqtsl5u_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
    tsl_change_fnc(koqtsl5u_driver, logical_port);
}

void koqtsl5u_change_post(SDVIDX statdev_index) {
    tsl_change_post(koqtsl5u_driver, statdev_index);
}

void koqtsl5u_new_post(SDVIDX statdev_index) {
    tsl_new_post(koqtsl5u_driver, statdev_index);
}

BOOL koqtsl5u_evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                                 SDVIDX statdev_index) {
    return tsl_evaluation_request(koqtsl5u_driver, display_type, sd_type, pport, statdev_index);
}

void koqtsl5u_new_device() {
    tsl_new_device(koqtsl5u_driver);
}

WORD koqtsl5u_get_port(SDVIDX statdev_index) {
    return tsl_get_port(koqtsl5u_driver, statdev_index);
}

BOOL koqtsl5u_port_setup(WORD port) {
    return tsludp_port_setup(koqtsl5u_driver, port, koqtsl5u_change_fnc);
}

BOOL koqtsl5u_remove_udp_port(WORD port) {
    return tsludp_port_close(koqtsl5u_driver, port, koqtsl5u_change_fnc);
}

BOOL koqtsl5u_port_remove(WORD port) {
    return tsludp_port_remove(koqtsl5u_driver, port, koqtsl5u_change_fnc);
}

WORD koqtsl5u_buffer_write(WORD port, const char *buffer, WORD length) {
    return tsludp_buffer_write(koqtsl5u_driver, port, buffer, length);
}

COMERR koqtsl5u_send(WORD port, SDVIDX statdev_index, WORD timeout) {
    return tsludp_send(koqtsl5u_driver, port, statdev_index, timeout);
}

void koqtsl5u_port_lock(WORD port) {
    if (port < MAX_KOQTSL5UPORT)
        rws_lockw(&koqtsl5u_ctrl[port].port_rws);
}
void koqtsl5u_port_unlock(WORD port) {
    if (port < MAX_KOQTSL5UPORT)
        rws_unlockw(&koqtsl5u_ctrl[port].port_rws);
}
void koqtsl5u_port_lockw(WORD port) {
    koqtsl5u_port_lock(port);
}
void koqtsl5u_port_unlockw(WORD port) {
    koqtsl5u_port_unlock(port);
}

COMM_HANDLERS koqtsl5u_handlers() {
    COMM_HANDLERS h;
    h.init = koqtsl5u_init;
    h.setup = koqtsl5u_setup;
    h.remove = koqtsl5u_remove;
    h.register_port = null_register;
    h.lock = null_prelock;
    h.init_fnc = null_init_fnc;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    h.change = koqtsl5u_change_fnc;
    h.update = koqtsl5u_setup;
    h.portname = statdev_name_extract;
    return h;
}
