// The MPK readers while their records go and come: a bus master keeps sending define-polls,
// polls, lamp bytes and display texts (breaks among them) while the switcher or Saturn is set up
// and removed again and again, and a reader drains the unit's answers. Nothing may crash, hang
// or be left behind: after the last removal every record is free and a new set-up works, also
// once the master was off for 10 s while the records went and came.
#include <atomic>

#include "readers/bts/mpk_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class MpkChurn : public MpkEnv {
protected:
    void TearDown() override {
        stop_ = true;
        for (std::thread &t : threads_)
            t.join();
        MpkEnv::TearDown();
    }
    // The master's traffic, for the poll numbers of the A100 bus, the input-name display 0x1002
    // and a Saturn at 0x3040, until told to stop.
    void traffic() {
        threads_.emplace_back([this] {
            for (unsigned i = 0; !stop_; i++) {
                BYTE spoll = static_cast<BYTE>(0x10 + i % 4);
                send(0xFF, mpk_define_poll(i % 3 == 2 ? 0x3040 : 0xA100 + i % 3, spoll));
                send(0xFF, mpk_define_poll(0x1002, 0x20));
                poll(spoll);
                send(spoll, {PFX_PARALLEL_OUT, static_cast<BYTE>(i % 20), static_cast<BYTE>(i)});
                send(spoll, {PFX_PARALLEL_OUTS, 0, 2, static_cast<BYTE>(i), 0x01});
                send(0x20, {PFX_DISPLAY_SET, static_cast<BYTE>(i % 3), 0, 0, 3, 'C', 'A', 'M'});
                brk();
                inject({spoll, 4, PFX_PARALLEL_OUT}); // cut short by the next break
                if (i % 50 == 0)
                    send(spoll, {PFX_MAIN_RESET});
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        threads_.emplace_back([this] {
            while (!stop_)
                pty_.read(4096, 20);
        });
    }
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

TEST_F(MpkChurn, ASwitcherSetUpAndRemovedWhileTheBusRuns) {
    traffic();
    MEMIDX r = make_router("SW1", RM_PHILDD35);
    MEMIDX bus = bus_output(r, "A100");
    for (int round = 0; round < 30; round++) {
        ASSERT_TRUE(mpkDD35_setup(PORT, 0, 0, 0, 0, "", RM_PHILDD35, r, TRUE)) << round;
        router_event(r, bus, OUTEVT_CREATE);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + round % 5 * 10));
        ASSERT_TRUE(mpkDD35_remove(PORT, r, TRUE)) << round;
        ASSERT_EQ(mpkDD35_port_of(PORT), nullptr);
    }
    // Every record went back: a new switcher gets its bus and answers its polls.
    stop_ = true;
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
    // The bus master is off for a while (the bus goes silent), the record made and removed again
    // meanwhile; once it runs again the switcher answers it.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(mpkDD35_setup(PORT, 0, 0, 0, 0, "", RM_PHILDD35, r, TRUE));
                       router_event(r, bus, OUTEVT_CREATE);
                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                       EXPECT_TRUE(mpkDD35_remove(PORT, r, TRUE));
                   },
                   [&] { pty_.read(1 << 20, 100); });
    ASSERT_TRUE(setup(RM_PHILDD35, r));
    router_event(r, bus, OUTEVT_CREATE);
    ASSERT_TRUE(wait_until([] { return device_count() >= 3; }));
    ASSERT_TRUE(claim(0xA100, 0x10));
    EXPECT_EQ(poll_answer(0x10), mpk_reply(0x10, {PFX_MAIN_IS_BACK}));
}

TEST_F(MpkChurn, ASaturnSetUpAndRemovedWhileTheBusRuns) {
    traffic();
    MEMIDX r = make_router("SAT", RM_BTSMPKA);
    for (int round = 0; round < 30; round++) {
        ASSERT_TRUE(mpk3040_setup(PORT, 0x3040, 0, 0, 0, "", RM_BTSMPKA, r, TRUE)) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + round % 5 * 10));
        ASSERT_TRUE(mpk3040_remove(PORT, r, TRUE)) << round;
        ASSERT_EQ(mpk3040_port_of(PORT), nullptr);
    }
    stop_ = true;
    for (std::thread &t : threads_)
        t.join();
    threads_.clear();
    // The bus master is off for a while (the bus goes silent), the record made and removed again
    // meanwhile; once it runs again the Saturn answers it.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(mpk3040_setup(PORT, 0x3040, 0, 0, 0, "", RM_BTSMPKA, r, TRUE));
                       std::this_thread::sleep_for(std::chrono::milliseconds(100));
                       EXPECT_TRUE(mpk3040_remove(PORT, r, TRUE));
                   },
                   [&] { pty_.read(1 << 20, 100); });
    ASSERT_TRUE(setup(RM_BTSMPKA, r, 0x3040));
    send(0xFF, mpk_define_poll(0x3040, 0x05));
    EXPECT_EQ(reply(1), Bytes{MPK_ACK});
    EXPECT_EQ(poll_answer(0x05), mpk_reply(0x05, {PFX_MAIN_IS_BACK}));
}

} // namespace
