// Test surroundings of the tally engine: the router model's surroundings (RouterEnv) with the
// engine bound into the router model's and the variables' slots, the GPI channel stand-in in
// the engine's GPI slots, and recorders in place of the tally task's posts, the web dispatch,
// the status-device dispatch, output control and the panels. Each call is kept as one readable
// line ("sdv 268435457", "roc 3", "task 2 3" (a single evaluation asked of the task),
// "web 268435457 5 10 3", "post 1").
#pragma once

#include <set>

#include "gpi/standins.h"
#include "router/router.h"
#include "router/router_env.h"
#include "router/standins.h"
#include "statdev/standins.h"
#include "tally/bind.h"
#include "tally/tally.h"
#include "var/named.h"

namespace zeb_test {

// Status devices whose evaluation request is refused while listed.
inline std::set<DEVIDX> refused_devices;
// Called with every status device asked to evaluate, before the answer (null: none).
inline void (*on_statdev_request)(DEVIDX device) = nullptr;

inline int tally_post_count = 0;
inline int pending_sets = 0;
inline int evaluation_refreshes = 0;

constexpr DWORD sdv(DWORD device) {
    return 0x10000000 | device;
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
        tally_hooks_register(nullptr);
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
        statdev_evaluation_observer = [](DEVIDX device) -> BOOL {
            note("sdv", {static_cast<long>(device)});
            if (on_statdev_request)
                on_statdev_request(device);
            return refused_devices.count(device) ? FALSE : TRUE;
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
