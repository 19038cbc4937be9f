// TSL 3.1 and 4.0 displays on serial lines (row 134 "KOQTSLA", status-device type SD_KOQ_TSLA): one
// port per logical serial port, run by the shared port engine, with the per-port version and
// pairing options; the transport is tslser.cpp. Owns the driver's port table, engine state and
// table.
#include "statdev/info.h"
#include "statdev/statdev.h"
#include "writers/tsl/tslser.h"

TSL_PORT koqtsla_ctrl[MAX_KOQ_SERIAL_PORT];

namespace {

TSL_DRIVER_STATE koqtsla_state;
// Set once the ports exist: entries reaching the driver before its init (or when its row was
// given to another driver) find nothing to do.
std::atomic<BOOL> koqtsla_ready{FALSE};

WORD koqtsla_logical_port(PPORT physical_port) {
    return tslser_logical_port(koqtsla_driver, physical_port);
}
void koqtsla_lock(WORD port) {
    tslser_port_lock(koqtsla_driver, port);
}
void koqtsla_unlock(WORD port) {
    tslser_port_unlock(koqtsla_driver, port);
}
BOOL koqtsla_tx_wait(WORD port) {
    return tslser_tx_wait(koqtsla_driver, port);
}

} // namespace

const TSL_DRIVER koqtsla_driver = {
    .kind = tsl_kind::serial,
    .prefix = "koqtsla",
    .name = "TSLA",
    .model = RM_KOQ_TSLA,
    .sdtype = SD_KOQ_TSLA,
    .signature = TSLA_SIGNATURE,
    .port_count = MAX_KOQ_SERIAL_PORT,
    .ports = koqtsla_ctrl,
    .state = &koqtsla_state,
    .default_port_name = nullptr,
    .port_lock_name = nullptr,
    .port_lock_level = 0,
    .remove_full_text = "TSLA:Too many KOQs removed",
    .ports_full_text = nullptr,
    .idle_wait = KOQ_REFRESH_TIME,
    .startup_step = KOQ_REFRESH_TIME,
    .identity = tsl_identity::mark_send,
    .options_each_round = TRUE,
    .follows_changeover = FALSE,
    .evaluation = tsl_evaluation::flag_then_list,
    .direct_text_holds_window = TRUE,
    .refresh_on_window_alone = FALSE,
    .serial = TRUE,
    .check_store_port = TRUE,
    .blank_frame_spaces = 20,
    .port_setup = koqtsla_port_setup,
    .port_standby = nullptr,
    .port_remove = koqtsla_port_remove,
    .buffer_write = koqtsla_buffer_write,
    .tx_wait = koqtsla_tx_wait,
    .port_lock = koqtsla_lock,
    .port_unlock = koqtsla_unlock,
    .logical_port = koqtsla_logical_port,
    .admit_clients = nullptr,
    .client_timer = nullptr,
    .identity_hook = nullptr,
};

BOOL koqtsla_init() {
    tsl_engine_init(koqtsla_driver);
    for (TSL_PORT &p : koqtsla_ctrl)
        p.txbuf_index = TSL_SERIAL_NO_TXBUF;
    koqtsla_ready = TRUE;
    return TRUE;
}

BOOL koqtsla_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                   DEVIDX device_index, BOOL first_device) {
    if (!koqtsla_ready)
        return FALSE;
    return tslser_setup(koqtsla_driver, logical_port, format, device_index, first_device);
}

BOOL koqtsla_remove(LPORT, DEVIDX device_index, BOOL) {
    if (!koqtsla_ready)
        return TRUE;
    tsl_remove_request(koqtsla_driver, device_index);
    return TRUE;
}

void koqtsla_register(PPORT, WORD, BOOL, COMM_INIT_FNC) {}

void koqtsla_prelock(BOOL) {}

void koqtsla_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
    if (!koqtsla_ready)
        return;
    tsl_change_fnc(koqtsla_driver, logical_port);
}

void koqtsla_change_post(SDVIDX statdev_index) {
    if (!koqtsla_ready)
        return;
    tsl_change_post(koqtsla_driver, statdev_index);
}

void koqtsla_new_post(SDVIDX statdev_index) {
    if (!koqtsla_ready)
        return;
    tsl_new_post(koqtsla_driver, statdev_index);
}

BOOL koqtsla_evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                                SDVIDX statdev_index) {
    if (!koqtsla_ready)
        return TRUE;
    return tsl_evaluation_request(koqtsla_driver, display_type, static_cast<SDTYPE>(sd_type), pport,
                                  statdev_index);
}

void koqtsla_direct_text_setup(SDVIDX statdev_index, WORD port, const char *text) {
    if (!koqtsla_ready)
        return;
    tsl_direct_text_write(koqtsla_driver, statdev_index, port, text);
}

void koqtsla_direct_text_init() {
    for (TSL_PORT &p : koqtsla_ctrl) {
        EnterCriticalSection(&p.cs_direct_text);
        tsl_direct_text_reset(&p.direct_text);
        LeaveCriticalSection(&p.cs_direct_text);
    }
}

BOOL koqtsla_port_setup(WORD logical_port) {
    return tslser_port_setup(koqtsla_driver, logical_port, koqtsla_intpt);
}

BOOL koqtsla_port_remove(WORD logical_port) {
    return tslser_port_remove(koqtsla_driver, logical_port);
}

void koqtsla_intpt(WORD logical_port, WORD interrupt_type, void *) {
    tslser_intpt(koqtsla_driver, logical_port, interrupt_type);
}

WORD koqtsla_buffer_write(WORD logical_port, const char *buffer, WORD length) {
    return tslser_buffer_write(koqtsla_driver, logical_port, buffer, length);
}

LPORT koqtsla_get_port(SDVIDX statdev_index) {
    if (statdev_info_get(statdev_index, TSLINFO_VALID, nullptr) != TSLA_SIGNATURE)
        return MAX_KOQ_SERIAL_PORT;
    WORD port = statdev_info_get(statdev_index, 2, nullptr);
    return port < MAX_KOQ_SERIAL_PORT ? port : MAX_KOQ_SERIAL_PORT;
}

COMM_HANDLERS koqtsla_handlers() {
    COMM_HANDLERS h = {};
    h.init = koqtsla_init;
    h.setup = koqtsla_setup;
    h.remove = koqtsla_remove;
    h.register_port = koqtsla_register;
    h.lock = koqtsla_prelock;
    h.init_fnc = null_init_fnc;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    h.change = koqtsla_change_fnc;
    h.update = null_update_fnc;
    return h;
}
