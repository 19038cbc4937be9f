// What panels send, decoded and dispatched in-process: frames in one buffer, switches and the
// knob, waking a dimmed panel, the hold limit, details, and items cut by the end of the bytes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panels/qem.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

struct event {
    int vbutton;
    BOOL press;
    int steps;
    bool operator==(const event &) const = default;
};
std::vector<event> events;
int menu_toggles = 0;

class QemInput : public ::testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        use_fake_clock();
        set_tick(tick = 1000);
        events.clear();
        menu_toggles = 0;
        qem_hooks = {};
        qem_hooks.page_event = [](QEM_PORT *, int b, BOOL press, int steps) {
            events.push_back({b, press, steps});
        };
        qem_hooks.menu_toggle = [](QEM_PORT *) { menu_toggles++; };
        lp = std::make_unique<QEM_PORT>();
        memset(lp.get(), 0, sizeof(QEM_PORT));
        lp->panels_per_port = 2;
        memset(lp->buttons_on_panel, 1, 32);
        lp->userid = -1;
        lp->dim_period = 60000;
        lp->off_period = -1;
        qem_timer_start(lp.get(), lp->dim_timer, lp->dim_period);
        lp->off_timer.ms = -1;
    }
    void advance(uint64_t ms) { set_tick(tick += ms); }
    void feed(std::vector<BYTE> bytes, int panel = 0) {
        // An exact-size copy, so that a read past the end is caught by the sanitizer too.
        auto copy = std::make_unique<BYTE[]>(bytes.size());
        memcpy(copy.get(), bytes.data(), bytes.size());
        qem_receive(lp.get(), panel, copy.get(), bytes.size());
    }
    static std::vector<BYTE> press(int b) {
        return {6, 0, 0x92, BYTE(1 << b), BYTE((1 << b) >> 8), BYTE(1 << b), BYTE((1 << b) >> 8),
                0};
    }
    static std::vector<BYTE> release(int b) {
        return {6, 0, 0x92, 0, 0, BYTE(1 << b), BYTE((1 << b) >> 8), 0};
    }
    std::unique_ptr<QEM_PORT> lp;
    uint64_t tick = 0;
};

TEST_F(QemInput, FramesOfOneBufferInOrder) {
    std::vector<BYTE> buffer = press(3);
    std::vector<BYTE> knob = {2, 0, 0x91, 0xFE};
    buffer.insert(buffer.end(), knob.begin(), knob.end());
    buffer.push_back(0x06); // a trailing byte is no frame
    feed(buffer);
    std::vector<event> expect = {{3, TRUE, 0}, {-1, FALSE, -2}};
    EXPECT_EQ(events, expect);
    // The second panel's buttons follow the first's; within a frame the highest bit first.
    events.clear();
    feed({6, 0, 0x92, 0x08, 0x02, 0x08, 0x02, 0}, 1);
    expect = {{16 + 9, TRUE, 0}, {16 + 3, TRUE, 0}};
    EXPECT_EQ(events, expect);
}

TEST_F(QemInput, KnobPushAndNoEvent) {
    feed({6, 0, 0x92, 0, 0, 0, 0, 3});
    EXPECT_EQ(menu_toggles, 1);
    feed({6, 0, 0x92, 0, 0, 0, 0, 1}); // state bit, no change: nothing
    EXPECT_EQ(menu_toggles, 1);
    EXPECT_TRUE(events.empty());
}

TEST_F(QemInput, ADimmedPanelOnlyWakes) {
    advance(60000);
    EXPECT_TRUE(qem_timer_expired(lp.get(), lp->dim_timer));
    feed(press(2));
    feed(release(2));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(lp->dim_timer.ms, 60000);
    feed(press(2));
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(QemInput, AReleaseAfterTheHoldLimitDoesNothing) {
    struct {
        int held;
        size_t events;
    } cases[] = {{1900, 2}, {2100, 1}};
    for (auto c : cases) {
        events.clear();
        feed(press(5));
        advance(c.held);
        lp->shortest_timer = -1;
        if (qem_timer_expired(lp.get(), lp->cancel_timer))
            lp->button_down = -1;
        feed(release(5));
        EXPECT_EQ(events.size(), c.events) << c.held;
    }
}

TEST_F(QemInput, ItemsCutByTheEndOfTheirFrame) {
    // A frame of 3 bytes whose switch item lacks its last bytes, followed by a second frame:
    // the second frame's bytes are never read as the first one's switches.
    feed({3, 0, 0x92, 0x02, 0x00, 6, 0, 0x92, 0, 0, 0, 0, 0});
    EXPECT_TRUE(events.empty());
    // A details item whose text runs past its frame stores nothing.
    feed({6, 0, 0xA3, 1, 'C', 'D', ':', '2', 2, 0, 0x91, 0x01});
    EXPECT_EQ(lp->button_color_depth[0], 0);
    EXPECT_EQ(lp->qem_detail[0][9][0], 0);
    // A frame longer than the bytes received drops the rest of the buffer.
    events.clear();
    feed({9, 0, 0x92, 1, 0, 1, 0, 0});
    EXPECT_TRUE(events.empty());
}

TEST_F(QemInput, Details) {
    struct {
        const char *text;
        int row;
        const char *stored;
    } cases[] = {
        {"IP:10.0.0.5", 0, "10.0.0.5"},     {"cd:255", 9, "255"},
        {"HMD:20210315", 7, "MAR 15 2021"}, {"SAD:20150315", 13, "20150315"},
        {"HV:QEM16 2", 6, "ASSEMBLY 2"},
    };
    for (auto c : cases) {
        std::vector<BYTE> f = {0, 0, 0xA3, 1};
        f.insert(f.end(), c.text, c.text + strlen(c.text) + 1);
        f[0] = BYTE(f.size() - 2);
        feed(f);
        EXPECT_STREQ(reinterpret_cast<char *>(lp->qem_detail[0][c.row]), c.stored) << c.text;
    }
    EXPECT_EQ(lp->button_color_depth[0], 255);
}

} // namespace
