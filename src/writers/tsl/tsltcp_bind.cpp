// Wiring of the TSL drivers over TCP into the device-model rows, the status-device framework's
// per-type entries and the message outputs.
#include "statdev/statdev.h"
#include "writers/tsl/tslfmt.h"
#include "writers/tsl/tsltcp.h"

namespace {

// The clients' message outputs send without the offline check.
template <const TSL_DRIVER &drv> COMERR client_send(WORD port, SDVIDX statdev_index, WORD timeout) {
    return tslc_send(drv, port, statdev_index, timeout, FALSE);
}

} // namespace

void tsltcp_bind() {
    comm_model_driver_register(RM_KOQ_TSLS, koqtsls_handlers());
    comm_model_driver_register(RM_KOQ_TSLC, koqtslc::handlers());
    comm_model_driver_register(RM_KOQ_PRED2, koqtslc::handlers());
    comm_model_driver_register(RM_KOQ_TSL5C, koqtsl5c::handlers());
    tsl_statdev_entries_register(SD_KOQ_TSLS, koqtsls_evaluation_request, koqtsls_change_post,
                                 nullptr);
    tsl_statdev_entries_register(SD_KOQ_TSLC, koqtslc::evaluation_request, koqtslc::change_post,
                                 nullptr);
    tsl_statdev_entries_register(SD_KOQ_PRD2, koqtslc::evaluation_request, koqtslc::change_post,
                                 nullptr);
    tsl_statdev_entries_register(SD_KOQ_TSL5C, koqtsl5c::evaluation_request, koqtsl5c::change_post,
                                 nullptr);
    tsl_output_bind(koqtsls_driver, koqtsls_buffer_write, koqtsls_send);
    tsl_output_bind(koqtslc_driver, koqtslc::buffer_write, client_send<koqtslc_driver>);
    tsl_output_bind(koqtsl5c_driver, koqtsl5c::buffer_write, client_send<koqtsl5c_driver>);
}
