// Binds the status-device framework into the lower layers, slot by slot, so other owners of a
// table keep theirs.
#include "statdev/bind.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/vocab.h"
#include "memory/pgmmem.h"
#include "memory/sdvalloc.h"
#include "statdev/clock.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/record.h"
#include "tally/tally.h"

namespace {

// The web query's half of the tally engine's dependency hook: a status device read a router
// input or output, a GPI input, a variable or a tally area (areas 1 to 48 by their number).
void statdev_reference_update(DWORD tooindex, BYTE, DWORD tioindex, BYTE tiotype, WORD tally_area,
                              WORD) {
    if (tiotype >= TIOBJ_RIN && tiotype <= TIOBJ_VAR)
        statdev_query_tallyque_update(tooindex, static_cast<WORD>(tioindex), tiotype);
    else if (tiotype == TIOBJ_TA && tally_area >= 1 && tally_area <= 48)
        statdev_query_tallyque_update(tooindex, tally_area, TIOBJ_TA);
}

} // namespace

void statdev_record_size_register() {
    pgm_mem_record_size_register("statdev", sizeof(STATUS_DEVICE));
    sdvalloc_record_size_set(sizeof(STATUS_DEVICE));
}

void statdev_bind() {
    statdev_record_size_register();
    // The other parts of the framework bind their own slots; the records' last, so that the web
    // query's dependency handler is the one that knows tally areas.
    statdev_names_bind();
    statdev_dispatch_bind();
    statdev_info_bind();
    statdev_clock_bind();
    statdev_slots_bind();
}

void statdev_slots_bind() {
    sdvalloc_status_device_is_GPI_register(status_device_is_GPI);
    ZEBM_register(MSGTYPE_SD, statdev_create, nullptr);
    ZEBM_register(MSGTYPE_SC, sdvtext_create, nullptr);
    ZEBM_register(MSGTYPE_SA, sdvattr_create, nullptr);
    ZEBM_register(MSGTYPE_XD, sdvtext_output, nullptr);
    cfgbuf_step_register("statdev_intensity_init", statdev_intensity_init);
    tally_reference_update_register(TOOBJ_UMD, statdev_reference_update);
}
