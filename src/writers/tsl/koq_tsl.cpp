// TSL 3.1 displays on serial lines (row 120 "TSLHDLR", status-device type SD_KOQ_TSL): one port
// per logical serial port, run by the shared port engine; the transport is tslser.cpp. Owns the
// driver's port table, its engine state and its constant table.
#include "statdev/record.h"
#include "statdev/statdev.h"
#include "writers/tsl/tslser.h"

TSL_PORT koq_tsl_ctrl[MAX_KOQ_SERIAL_PORT];

namespace {

TSL_DRIVER_STATE koq_msg_state;
// Set once the ports exist: entries reaching the driver before its init (or when its row was
// given to another driver) find nothing to do.
std::atomic<BOOL> koq_msg_ready{FALSE};
// The system's display intensity as last seen; the frames always send full brightness.
std::atomic<WORD> tsl_intensity{0};

WORD tsl_logical_port(PPORT physical_port) {
    return tslser_logical_port(koq_tsl_driver, physical_port);
}
void tsl_lock(WORD port) {
    tslser_port_lock(koq_tsl_driver, port);
}
void tsl_unlock(WORD port) {
    tslser_port_unlock(koq_tsl_driver, port);
}
BOOL tsl_tx_wait(WORD port) {
    return tslser_tx_wait(koq_tsl_driver, port);
}

} // namespace

const TSL_DRIVER koq_tsl_driver = {
    .kind = tsl_kind::serial31,
    .prefix = "tsl",
    .name = "TSL",
    .model = RM_TSLHDLR,
    .sdtype = SD_KOQ_TSL,
    .signature = DEVICE_SIGNATURE,
    .port_count = MAX_KOQ_SERIAL_PORT,
    .ports = koq_tsl_ctrl,
    .state = &koq_msg_state,
    .default_port_name = nullptr,
    .port_lock_name = nullptr,
    .port_lock_level = 0,
    .remove_full_text = "TSL:Too many KOQs removed",
    .ports_full_text = nullptr,
    .idle_wait = KOQ_REFRESH_TIME,
    .startup_step = KOQ_REFRESH_TIME,
    .identity = tsl_identity::mark,
    .options_each_round = FALSE,
    .follows_changeover = FALSE,
    .evaluation = tsl_evaluation::list_in_lock,
    .direct_text_holds_window = TRUE,
    .refresh_on_window_alone = TRUE,
    .serial = TRUE,
    .check_store_port = TRUE,
    .blank_frame_spaces = 16,
    .port_setup = tsl_port_setup,
    .port_standby = nullptr,
    .port_remove = tsl_port_remove,
    .buffer_write = tsl_msg_buffer_write,
    .tx_wait = tsl_tx_wait,
    .port_lock = tsl_lock,
    .port_unlock = tsl_unlock,
    .logical_port = tsl_logical_port,
    .admit_clients = nullptr,
    .client_timer = nullptr,
    .identity_hook = nullptr,
};

BOOL tsl_init() {
    tsl_engine_init(koq_tsl_driver);
    for (TSL_PORT &p : koq_tsl_ctrl)
        p.txbuf_index = TSL_SERIAL_NO_TXBUF;
    koq_msg_ready = TRUE;
    return TRUE;
}

BOOL tsl_msg_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                   DEVIDX device_index, BOOL first_device) {
    if (!koq_msg_ready)
        return FALSE;
    return tslser_setup(koq_tsl_driver, logical_port, format, device_index, first_device);
}

BOOL tsl_msg_remove(LPORT, DEVIDX device_index, BOOL) {
    if (!koq_msg_ready)
        return TRUE;
    tsl_remove_request(koq_tsl_driver, device_index);
    return TRUE;
}

void tsl_msg_register(PPORT, WORD, BOOL, COMM_INIT_FNC) {}

void tsl_msg_prelock(BOOL) {}

void tsl_msg_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
    if (!koq_msg_ready)
        return;
    tsl_change_fnc(koq_tsl_driver, logical_port);
}

void tsl_msg_change_post(SDVIDX statdev_index) {
    if (!koq_msg_ready)
        return;
    tsl_change_post(koq_tsl_driver, statdev_index);
}

void tsl_msg_new_post(SDVIDX statdev_index) {
    if (!koq_msg_ready)
        return;
    tsl_new_post(koq_tsl_driver, statdev_index);
}

BOOL koqtsl_evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                               SDVIDX statdev_index) {
    if (!koq_msg_ready)
        return TRUE;
    return tsl_evaluation_request(koq_tsl_driver, display_type, static_cast<SDTYPE>(sd_type), pport,
                                  statdev_index);
}

BOOL tsl_msg_busy() {
    return koq_msg_ready && tsl_busy(koq_tsl_driver);
}

void tsl_msg_new_device() {
    if (koq_msg_ready)
        tsl_new_device(koq_tsl_driver);
}

void tsl_msg_intensity_update() {
    tsl_intensity = koq_global_intensity;
}

void tsl_direct_text_setup(SDVIDX statdev_index, WORD port, const char *text) {
    if (!koq_msg_ready)
        return;
    tsl_direct_text_write(koq_tsl_driver, statdev_index, port, text);
}

void tsl_direct_text_init() {
    for (TSL_PORT &p : koq_tsl_ctrl) {
        EnterCriticalSection(&p.cs_direct_text);
        tsl_direct_text_reset(&p.direct_text);
        LeaveCriticalSection(&p.cs_direct_text);
    }
}

BOOL tsl_port_setup(WORD logical_port) {
    return tslser_port_setup(koq_tsl_driver, logical_port, tsl_msg_intpt);
}

BOOL tsl_port_remove(WORD logical_port) {
    return tslser_port_remove(koq_tsl_driver, logical_port);
}

void tsl_msg_intpt(WORD logical_port, WORD interrupt_type, void *) {
    tslser_intpt(koq_tsl_driver, logical_port, interrupt_type);
}

WORD tsl_msg_buffer_write(WORD logical_port, const char *buffer, WORD length) {
    return tslser_buffer_write(koq_tsl_driver, logical_port, buffer, length);
}

COMM_HANDLERS tsl_msg_handlers() {
    COMM_HANDLERS h = {};
    h.init = tsl_init;
    h.setup = tsl_msg_setup;
    h.remove = tsl_msg_remove;
    h.register_port = tsl_msg_register;
    h.lock = tsl_msg_prelock;
    h.init_fnc = null_init_fnc;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    h.change = tsl_msg_change_fnc;
    h.update = null_update_fnc;
    return h;
}
