// Refresh scans over the store, one device per step, and the port text refreshes.
#include <string>
#include <vector>

#include "core/zebarg.h"
#include "exec/task.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "statdev/refresh.h"
#include "statdev/statdev_env.h"
#include "tally/task.h"

using namespace zeb_test;

namespace {

class Refresh : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        STATDEV_TYPE_ENTRIES e = {};
        e.evaluation_request = [](UNIT_TYPE, SDTYPE type, PPORT, WORD, SDVIDX index, const char *,
                                  int) {
            note("eval", {type, static_cast<long>(index)});
            return TRUE;
        };
        e.change_post = [](SDVIDX index, WORD, const char *, int) {
            note("post", {static_cast<long>(index)});
        };
        for (SDTYPE t : {SD_KOQ_TSL, SD_5910})
            ASSERT_TRUE(statdev_type_entries_register(t, &e));
        // A port's kind is that of its devices' type.
        sdvalloc_status_device_is_GPI_register([](SDVIDX index) {
            statdev_lockr sdv(index);
            return sdv && sdv->type == SD_5910 ? TRUE : FALSE;
        });
    }
    static std::string post_line(SDVIDX index) { return "post " + std::to_string(index); }
    // How often each device was updated for its dependencies (its first event counter).
    std::vector<int> updates(std::initializer_list<SDVIDX> devices) {
        std::vector<int> counts;
        for (SDVIDX d : devices)
            counts.push_back(device(d).event[0]);
        return counts;
    }
    void set_layout(SDVIDX index, WORD layout, WORD flags) {
        statdev_lockw sdv(index);
        sdv->layout_index = layout;
        sdv->flags = flags;
    }
};

TEST_F(Refresh, NoDevicesEndsTheFirstStep) {
    STATDEV_SCAN_CTRL ctrl = STATDEV_SCAN_CTRL_INIT;
    EXPECT_TRUE(statdev_update_refresh_next(&ctrl, TRUE));
    EXPECT_TRUE(ctrl.done);
    EXPECT_EQ(ctrl.sdvalloc_port_objidx, 0xFFFF);
    ctrl = STATDEV_SCAN_CTRL_INIT;
    EXPECT_TRUE(statdev_evaluation_refresh_next(&ctrl, TRUE));
    EXPECT_TRUE(router_calls.empty());
}

// One device per step in store order; after the end a step without start begins again.
TEST_F(Refresh, UpdatePassesWalkTheStoreOneDeviceAStep) {
    SDVIDX a1 = make_device("CAMA.1", "01A1", SD_KOQ_TSL, 1);
    SDVIDX b1 = make_device("CAMB.1", "01B1", SD_KOQ_TSL, 2);
    SDVIDX a2 = make_device("CAMA.2", "01A2", SD_KOQ_TSL, 1);
    STATDEV_SCAN_CTRL ctrl = STATDEV_SCAN_CTRL_INIT;
    EXPECT_FALSE(statdev_update_refresh_next(&ctrl, TRUE));
    EXPECT_EQ(ctrl.statdev_index, a1);
    EXPECT_EQ(updates({a1, a2, b1}), (std::vector<int>{1, 0, 0}));
    EXPECT_FALSE(ctrl.done);
    EXPECT_FALSE(statdev_update_refresh_next(&ctrl, FALSE));
    EXPECT_EQ(updates({a1, a2, b1}), (std::vector<int>{1, 1, 0}));
    EXPECT_FALSE(statdev_update_refresh_next(&ctrl, FALSE));
    EXPECT_TRUE(statdev_update_refresh_next(&ctrl, FALSE));
    EXPECT_TRUE(ctrl.done);
    EXPECT_EQ(ctrl.sdvalloc_port_objidx, 0xFFFF);
    EXPECT_EQ(updates({a1, a2, b1}), (std::vector<int>{1, 1, 1}));

    EXPECT_FALSE(statdev_update_refresh_next(&ctrl, FALSE));
    EXPECT_EQ(updates({a1, a2, b1}), (std::vector<int>{2, 1, 1}));
    EXPECT_TRUE(ctrl.done); // only a start clears it

    // The second form never clears done, even when it starts.
    EXPECT_FALSE(statdev_update_refresh_next_2(&ctrl, TRUE));
    EXPECT_EQ(updates({a1, a2, b1}), (std::vector<int>{3, 1, 1}));
    EXPECT_TRUE(ctrl.done);
    // The evaluation refresh asks each device's driver through the dispatch.
    router_calls.clear();
    ctrl = STATDEV_SCAN_CTRL_INIT;
    for (int i = 0; i < 5 && !statdev_evaluation_refresh_next(&ctrl, i == 0); i++) {
    }
    EXPECT_EQ(router_calls, (std::vector<std::string>{"eval 23 " + std::to_string(a1),
                                                      "eval 23 " + std::to_string(a2),
                                                      "eval 23 " + std::to_string(b1)}));
}

TEST_F(Refresh, SelectorWalksOneKindOnly) {
    SDVIDX tsl = make_device("CAMA.1", "01A1", SD_KOQ_TSL, 1);
    SDVIDX gpi = make_device("GPI1", "0001", SD_5910, 0);
    for (BOOL gpi_kind : {TRUE, FALSE}) {
        STATDEV_SCAN_CTRL ctrl = STATDEV_SCAN_CTRL_INIT;
        std::vector<SDVIDX> seen;
        for (BOOL start = TRUE; !statdev_update_refresh_next_4(&ctrl, start, gpi_kind);
             start = FALSE)
            seen.push_back(ctrl.statdev_index);
        EXPECT_EQ(seen, std::vector<SDVIDX>{gpi_kind ? gpi : tsl});
        EXPECT_TRUE(ctrl.done);
    }
    // The caller works on the devices, not the step.
    EXPECT_EQ(updates({tsl, gpi}), (std::vector<int>{0, 0}));
}

// "tally_refresh_mode=tally_task": the tally task evaluates a GPI output itself, its driver is
// not asked.
TEST_F(Refresh, TallyTaskModeSendsTheEvaluationToTheTallyTask) {
    ASSERT_TRUE(tally_init());
    tally_task_start();
    make_device("GPI1", "0001", SD_5910, 0);
    ASSERT_TRUE(zebarg_process("tally_refresh_mode=tally_task"));
    STATDEV_SCAN_CTRL ctrl = STATDEV_SCAN_CTRL_INIT;
    DWORD before = tcb[tally_task_no].message_count;
    EXPECT_FALSE(statdev_evaluation_refresh_next(&ctrl, TRUE));
    EXPECT_TRUE(router_calls.empty());
    EXPECT_EQ(tcb[tally_task_no].message_count, before + 1);

    ASSERT_TRUE(zebarg_process("tally_refresh_mode=device_task"));
    EXPECT_FALSE(statdev_evaluation_refresh_next(&ctrl, TRUE));
    EXPECT_EQ(calls("eval").size(), 1u);
    EXPECT_EQ(tcb[tally_task_no].message_count, before + 1);
}

TEST_F(Refresh, LayoutRefreshPostsThePortsDevicesShowingTheLayout) {
    SDVIDX shown = make_device("MV.1", "03A1", SD_KOQ_TSL, 3);
    SDVIDX default_layout = make_device("MV.2", "03A2", SD_KOQ_TSL, 3);
    SDVIDX other_layout = make_device("MV.3", "03A3", SD_KOQ_TSL, 3);
    SDVIDX other_port = make_device("MW.1", "04A1", SD_KOQ_TSL, 4);
    set_layout(shown, 2, 0);
    set_layout(default_layout, 5, SDF_DEFAULT_LAYOUT);
    set_layout(other_layout, 5, 0);
    set_layout(other_port, 2, 0);
    statdev_text_layout_refresh_request(3, 2);
    EXPECT_EQ(router_calls,
              (std::vector<std::string>{post_line(shown), post_line(default_layout)}));
    router_calls.clear();
    statdev_text_refresh_request(3);
    EXPECT_EQ(router_calls, (std::vector<std::string>{post_line(shown), post_line(default_layout),
                                                      post_line(other_layout)}));
}

} // namespace
