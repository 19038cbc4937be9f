// TSL 5.0 over UDP (row 147 "KOQTSL5U"): the last step from a router crosspoint to a display.
// Named ports of one socket each (the UDP transport of koq_tslu.cpp), every display sent to its
// own address and port. Owns koqtsl5u_ctrl, the driver's table and the "DefaultPort_" look-up.
#include <cstring>

#include "comm/ip/udp2.h"
#include "exec/report.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "writers/tsl/tsludp.h"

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
    .port_setup = koqtsl5u::port_setup,
    .port_standby = koqtsl5u::remove_udp_port,
    .port_remove = koqtsl5u::port_remove,
    .buffer_write = nullptr,
    .port_lock = nullptr,
    .port_unlock = nullptr,
    .logical_port = nullptr,
    .admit_clients = nullptr,
    .client_timer = nullptr,
    .identity_hook = nullptr,
    .round_open = koqtsl5u::round_open,
    .round_close = koqtsl5u::round_close,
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
