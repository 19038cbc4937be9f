// Test surroundings of the tally engine: the router model's surroundings (RouterEnv) with the
// engine bound into the router model's and the variables' slots, the GPI port model in the
// engine's GPI slots (channels set through support/gpi_seam.h), and recorders in place of the tally
// task's posts, the web dispatch, the status devices' driver entries, output control and the
// panels. Each call is kept as one readable line ("sdv 2415919105", "roc 3", "task 2 3" (a single
// evaluation asked of the task), "web 2415919105 5 10 3", "post 1"). Status devices that must reach
// their driver through the real dispatch are made with make_tally_devices.
#pragma once

#include <atomic>
#include <set>

#include "gpi/gpiport.h"
#include "memory/sdvalloc.h"
#include "router/router.h"
#include "router/router_env.h"
#include "router/take.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "support/gpi_seam.h"
#include "tally/bind.h"
#include "tally/tally.h"
#include "var/named.h"

namespace zeb_test {

// Status devices whose evaluation request is refused while listed.
inline std::set<DEVIDX> refused_devices;
// Called with every status device asked to evaluate, before the answer (null: none).
inline void (*on_statdev_request)(DEVIDX device) = nullptr;

inline std::atomic<int> tally_post_count{0};
inline std::atomic<int> pending_sets{0};
inline std::atomic<int> evaluation_refreshes{0};

// Device n of the first port of the status-device store (made by make_tally_devices).
constexpr DWORD sdv(DWORD device) {
    return 0x90000000 | device;
}
inline std::string sdv_line(DWORD device) {
    return "sdv " + std::to_string(sdv(device));
}

// The type of the test devices: its driver's answer is the request's answer.
constexpr SDTYPE TALLY_TEST_SDTYPE = SD_KOQ_3590NET;

// The driver entry of the test devices' type: notes the request and answers it.
inline BOOL recording_evaluation_request(UNIT_TYPE, SDTYPE, PPORT, WORD, SDVIDX device,
                                         const char *, int) {
    note("sdv", {static_cast<long>(device)});
    if (on_statdev_request)
        on_statdev_request(device);
    return refused_devices.count(device) ? FALSE : TRUE;
}

// The status-device store, sized for the record and empty.
inline void tally_store_init() {
    sdvalloc_record_size_set(sizeof(STATUS_DEVICE));
    sdvalloc_init();
}

// Devices 0 to count - 1 (sdv(n)) on one port of the status-device store (made once, after
// tally_store_init), of the test type, whose driver entry is the recording one.
inline void make_tally_devices(WORD count = 16) {
    STATDEV_TYPE_ENTRIES entries = {};
    entries.evaluation_request = recording_evaluation_request;
    statdev_type_entries_register(TALLY_TEST_SDTYPE, &entries);
    SDVIDX port = sdvalloc_port_create("TALLYDEV", RM_KOQ3590NET, 0, count > 64 ? count : 64, TRUE);
    ASSERT_EQ(port, sdv(0));
    for (WORD n = 0; n < count; n++) {
        SDVIDX index = sdvalloc_device_create(port);
        ASSERT_EQ(index, sdv(n));
        statdev_lockw rec(index);
        rec->type = TALLY_TEST_SDTYPE;
        rec->model = RM_KOQ3590NET;
        rec->port_idx = 0xFFFF;
        rec->statdev_index = index;
    }
}

class TallyEnv : public RouterEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("reference", sizeof(REFERENCE)));
        ASSERT_TRUE(variable_record_size_register());
        RouterEnv::SetUp();
        router_hooks_register(nullptr); // the engine fills the tally slots, not the recorders
        tally_slots_bind();
        gpiport_tally_bind();
        tally_hooks_defaults();
        tally_queue_init();
        tally_queue_change_list_clear();
        refused_devices.clear();
        on_statdev_request = nullptr;
        tally_post_count = pending_sets = evaluation_refreshes = 0;
        tally_task_calls.calc_post = [](WORD origin, const char *, int) {
            tally_post_count++;
            note("post", {origin});
        };
        tally_task_calls.pending_set = [] { pending_sets++; };
        tally_task_calls.evaluation_refresh = [] { evaluation_refreshes++; };
        tally_task_calls.single_evaluation = [](WORD type, DWORD index, const char *, int) {
            note("task", {type, static_cast<long>(index)});
        };
        TALLY_HOOKS hooks = {};
        hooks.wapi_ir_tally_reference_update = [](DWORD too, BYTE tootype, DWORD tio, BYTE tiotype,
                                                  WORD area, WORD type) {
            note("web",
                 {static_cast<long>(too), tootype, static_cast<long>(tio), tiotype, area, type});
        };
        hooks.qem_port_update = [](WORD port) { note("qem", {port}); };
        tally_hooks_register(&hooks);
        router_calls.clear();
    }

    // A router input made for the test (its pool index).
    MEMIDX rin(const char *name = "I1") { return input(router("R1"), name); }

    // The output objects in an input object's update (or iteration) queue, as "type index".
    std::vector<std::string> queued(WORD tio, BYTE tiotype, WORD queue = TQ_UPDATE) {
        std::vector<std::string> found;
        MEMIDX at = NULL_MEMIDX, next = NULL_MEMIDX;
        DWORD too = 0;
        BYTE type = 0;
        auto step = queue == TQ_UPDATE ? tally_queue_update_next : tally_queue_iterate_next;
        while (step(tio, tiotype, at, &next, &too, &type)) {
            found.push_back(std::to_string(type) + " " + std::to_string(too));
            if (next == NULL_MEMIDX)
                break;
            at = next;
        }
        return found;
    }
};

} // namespace zeb_test
