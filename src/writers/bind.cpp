// The status writers' registrations. Each driver adds its own grouped lines here: its rows with
// comm_model_driver_register, its per-type status-device entries (tsl_statdev_entries_register
// for the TSL drivers), and its renderer and option reader (tsl_message_output_register,
// tsl_option_check_register) once they exist.
#include "writers/bind.h"

#include "comm/devsetup.h"
#include "console/conrpt.h"
#include "statdev/address.h"
#include "statdev/statdev.h"
#include "var/sysvar.h"
#include "writers/displays/avenue.h"
#include "writers/displays/avitek.h"
#include "writers/displays/fora_output.h"
#include "writers/displays/koq_thma.h"
#include "writers/displays/koqtdca.h"
#include "writers/kaleido/kaleido.h"
#include "writers/kaleido/xml/kldk8g.h"
#include "writers/loggers/koq_log.h"
#include "writers/multiviewers/barco2.h"
#include "writers/multiviewers/tmv_ctrl.h"
#include "writers/multiviewers/vipnet.h"
#include "writers/multiviewers/xun16.h"
#include "writers/multiviewers/xun16_client.h"
#include "writers/multiviewers/zandar.h"
#include "writers/names/adam2.h"
#include "writers/names/gv_name_server.h"
#include "writers/names/koq_acos.h"
#include "writers/tsl/tsl.h"
#include "writers/tsl/tslfmt.h"
#include "writers/tsl/tslser.h"
#include "writers/tsl/tsltcp.h"
#include "writers/tsl/tsludp.h"
#include "writers/units/koq9050.h"
#include "writers/units/koq_msge.h"
#include "writers/units/koq_net2.h"
#include "writers/units/koqtext.h"

namespace {
// The console reports' renderers of the display types whose drivers are built.
WORD tsl_console_text(WORD port, char *out, WORD room, const char *text, DWORD) {
    return tsl_text_copy(port, out, text, static_cast<WORD>(room + 1)); // room + its NUL
}
WORD thma_console_text(WORD port, char *out, WORD room, const char *text, DWORD) {
    return koq_thma_text_copy(port, out, text, static_cast<WORD>(room + 1));
}
WORD qrmvfrm_console_text(WORD port, char *out, WORD room, const char *text, DWORD) {
    return qrmvfrm_text_copy(port, out, text, static_cast<WORD>(room + 1));
}
} // namespace

void writers_bind() {
    // The display drivers' new-device notices.
    COMM_SETUP_HOOKS setup_hooks = {};
    setup_hooks.new_device_notice = writers_new_device_notice;
    comm_setup_hooks_register(&setup_hooks);
    conrpt_text_copy_register(SD_KOQ_TSL, tsl_console_text);
    conrpt_text_copy_register(SD_KOQ_THMA, thma_console_text);
    conrpt_text_copy_register(SD_KOQ_QRMVFRM, qrmvfrm_console_text);
    // The maker's display units: the lamp and two-colour renderings; the serial units of rows
    // 100 and 127 (types 1-3, 5, 28, 32, direct texts of type 9), their busy, intensity and
    // clock hooks and the pacing variables.
    koqtext_bind();
    koq_msg_bind();
    // The second serial family (row 116, type 20; the tally task evaluates it by its port walk).
    koq9050_bind();
    // TSL over UDP: 3.1/4.0 (row 132) and 5.0 (row 147).
    comm_model_driver_register(RM_KOQ_TSLU, koqtslu::handlers());
    comm_model_driver_register(RM_KOQ_TSL5U, koqtsl5u::handlers());
    tsl_statdev_entries_register(SD_KOQ_TSLU, koqtslu::evaluation_request, koqtslu::change_post,
                                 nullptr);
    tsl_statdev_entries_register(SD_KOQ_TSL5U, koqtsl5u::evaluation_request, koqtsl5u::change_post,
                                 nullptr);
    STATDEV_ADDRESS_HOOKS address_hooks = {};
    address_hooks.koqtsl5u_get_ipport = koqtsl5u_get_ipport;
    statdev_address_hooks_register(&address_hooks);

    // TSL rendering and options: the UDP drivers' outputs and option readers, and the
    // driver-wide version system variable.
    tsl_output_bind(koqtslu_driver, koqtslu::buffer_write, koqtslu::send);
    tsl_output_bind(koqtsl5u_driver, koqtsl5u::buffer_write, koqtsl5u::send);
    sysvar_handler_register(SV_KOQTSL_VERSION, koqtslu_variable_hdlr, nullptr);

    // TSL over serial: 3.1 (row 120) and 3.1/4.0 (row 134), with their outputs and the tally
    // engine's busy slot.
    tslser_bind();

    // TSL over TCP: server (row 131) and clients (rows 130, 140, 155).
    tsltcp_bind();

    // The tally loggers: over TCP (row 143, type 50), EVS control (row 152) and the option
    // variable of their lines.
    koq_log_bind();

    // For-A over TCP (row 133).
    koqfourae_bind();

    // TDC and Thomson over serial: rows 135 and 138, types 40 and 45.
    koqtdca::bind();
    koq_thma::bind();

    // The maker's networked display units and frames (rows 121, 122, 141, 142) and the
    // multiviewer windows over TCP (rows 124, 128).
    koq3590e_bind();
    vipnet_bind();

    // Barco walls and their sources over HYDRA XML (rows 114, 115, types 18, 19).
    barco_bind();
    // The XUN-16 multiviewer's chassis and frames over TCP (rows 110, 111, types 14, 15).
    qrmv_bind();
    // TMV layout control over HTTP (row 144, type 51).
    tmvctrl_bind();

    // Avitek label displays on serial lines (row 123, type 26).
    avtk_bind();
    // Kaleido XML (K2/Alto and KMX): the option and id-mode system variables, the UMD id
    // services and the console copies of types 16, 17, 21, 22, 56 and 57.
    kldk2_bind();
    // Ensemble Avenue channels on serial lines (row 108, type 7).
    avenue_bind();
    // Kaleido (row 106, type 6) and Zandar (row 107, type 8) multiviewers on serial lines, with
    // their layout tables; the tally task evaluates their windows.
    kaleido_bind();
    zandar_bind();
    // The Telex ADAM intercom name transmitter (router row 31).
    adam_register();
    // The GV switcher name server (row 139, type 46).
    koq_gswr_bind();
    // The ACOS link to a GV Kayak (row 129, type 34).
    koq_acos_bind();
}

void writers_new_device_notice() {
    // The drivers' notices in their fixed order: both UDP drivers, the serial display units,
    // then the TSL 3.1 serial one (tsl_msg_new_device, added here by its file) and the networked
    // display units last.
    koqtslu::new_device();
    koqtsl5u::new_device();
    koq_msg_new_device();
    kldo_new_device();
    kldk2_new_device();
    zndr_new_device();
    tsl_msg_new_device();
    koq3590e_msg_new_device();
}
