// The global network's start-up hold-off, driven through the tick: when the links may open with
// no device, with devices that register, show progress, finish or fall silent, and that nothing
// changes once it is over.
#include "net/global/gblholdoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/devmodel.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

// One step of a case: at tick ms the event (model, port) is sent.
struct Step {
    uint64_t ms;
    GBLST_EVENT event;
    WORD port;
};

struct Case {
    const char *name;
    std::vector<Step> steps;
    uint64_t ready_at; // tick of the first step after which the hold-off is over; 0 never
    const char *log;   // a text the case must print, or null
};

// Polls every 250 ms as the manager does, between the case's steps, up to 300 s.
TEST(GblHoldoff, WhenTheLinksMayOpen) {
    const Case cases[] = {
        {"no device", {}, 90000, "**** GBLNET READY ****"},
        {"one device done", {{1000, GLBEV_DRS, 1}, {5000, GLBEV_DRSDONE, 1}}, 5000, nullptr},
        {"two devices, the second done ends it",
         {{1000, GLBEV_DRS, 1},
          {1000, GLBEV_DRS, 2},
          {4000, GLBEV_DRSDONE, 1},
          {7000, GLBEV_DRSDONE, 2}},
         7000,
         nullptr},
        {"registered and silent: the limit",
         {{1000, GLBEV_DRS, 1}},
         240000,
         "gblnetStEvent(exit):gblnet holdoff timed out "},
        {"progress then silence",
         {{1000, GLBEV_DRS, 1}, {3000, GLBEV_DRSTART, 0}, {10000, GLBEV_DRSTART, 0}},
         25000,
         nullptr},
        {"registered twice is one entry",
         {{1000, GLBEV_DRS, 1}, {2000, GLBEV_DRS, 1}, {3000, GLBEV_DRSDONE, 1}},
         3000,
         nullptr},
        // A device registering after another one's progress is not waited for.
        {"registration after progress not handled",
         {{1000, GLBEV_DRS, 1},
          {2000, GLBEV_DRSTART, 0},
          {3000, GLBEV_DRS, 2},
          {4000, GLBEV_DRSDONE, 1}},
         4000,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start_runtime();
        use_fake_clock();
        set_tick(0);
        uint64_t ready = 0;
        std::string out = output_of([&] {
            gblnet_wait_init();
            size_t next = 0;
            for (uint64_t t = 0; t <= 300000 && !ready; t += 250) {
                set_tick(t);
                for (; next < c.steps.size() && c.steps[next].ms <= t; next++)
                    if (!gblnet_startup_event(c.steps[next].event, RM_KFRAME, c.steps[next].port))
                        ready = t;
                if (!ready && !gblnet_startup_event(GLBEV_POLL, 0, 0))
                    ready = t;
            }
        });
        EXPECT_EQ(ready, c.ready_at);
        EXPECT_EQ(gblnet_startup_state(), GLBST_READY);
        if (c.log) {
            EXPECT_NE(out.find(c.log), std::string::npos) << out;
        }
    }
}

TEST(GblHoldoff, NinthDeviceIsRefusedAndReadyIsFinal) {
    start_runtime();
    use_fake_clock();
    set_tick(0);
    gblnet_wait_init();
    std::string out = output_of([] {
        for (WORD port = 0; port < 9; port++)
            gblnet_startup_event(GLBEV_DRS, RM_KFRAME, port);
    });
    EXPECT_NE(out.find("WARNING: gblholdoff.cpp"), std::string::npos) << out; // records: no fault
    EXPECT_NE(out.find("Too many GLBLNET holdoff devices defined"), std::string::npos) << out;
    // The ninth is not waited for: the eight done end the hold-off.
    for (WORD port = 0; port < 7; port++)
        EXPECT_TRUE(gblnet_startup_event(GLBEV_DRSDONE, RM_KFRAME, port));
    EXPECT_FALSE(gblnet_startup_event(GLBEV_DRSDONE, RM_KFRAME, 7));
    // Over: nothing brings it back, and the limit never reports later.
    out = output_of([] {
        for (GBLST_EVENT e : {GLBEV_DR, GLBEV_DRS, GLBEV_DRSTART, GLBEV_POLL, GLBEV_INIT}) {
            set_tick(250000);
            EXPECT_FALSE(gblnet_startup_event(e, RM_KFRAME, 9));
        }
    });
    EXPECT_EQ(gblnet_startup_state(), GLBST_READY);
    EXPECT_EQ(out.find("timed out"), std::string::npos) << out;
}

} // namespace
