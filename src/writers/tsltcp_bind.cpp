// Wiring of the TSL drivers over TCP into the device-model rows, the status-device framework's
// per-type entries and the message outputs.
#include "statdev/statdev.h"
#include "writers/tslfmt.h"
#include "writers/tsltcp.h"

namespace {

// The clients' message outputs send without the offline check.
COMERR client_send(WORD port, SDVIDX statdev_index, WORD timeout) {
    return koqtslc_send(port, statdev_index, timeout, FALSE);
}
COMERR client5_send(WORD port, SDVIDX statdev_index, WORD timeout) {
    return koqtsl5c_send(port, statdev_index, timeout, FALSE);
}

} // namespace

void tsltcp_bind() {
    comm_model_driver_register(RM_KOQ_TSLS, koqtsls_handlers());
    comm_model_driver_register(RM_KOQ_TSLC, koqtslc_handlers());
    comm_model_driver_register(RM_KOQ_PRED2, koqtslc_handlers());
    comm_model_driver_register(RM_KOQ_TSL5C, koqtsl5c_handlers());
    tsl_statdev_entries_register(SD_KOQ_TSLS, koqtsls_evaluation_request, koqtsls_change_post,
                                 nullptr);
    tsl_statdev_entries_register(SD_KOQ_TSLC, koqtslc_evaluation_request, koqtslc_change_post,
                                 nullptr);
    tsl_statdev_entries_register(SD_KOQ_PRD2, koqtslc_evaluation_request, koqtslc_change_post,
                                 nullptr);
    tsl_statdev_entries_register(SD_KOQ_TSL5C, koqtsl5c_evaluation_request, koqtsl5c_change_post,
                                 nullptr);
    tsl_output_bind(koqtsls_driver, koqtsls_buffer_write, koqtsls_send);
    tsl_output_bind(koqtslc_driver, koqtslc_buffer_write, client_send);
    tsl_output_bind(koqtsl5c_driver, koqtsl5c_buffer_write, client5_send);
}
