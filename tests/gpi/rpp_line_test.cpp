// A remote panel bus line on its serial port: a pty at the logical port's device path under
// ZEB_ROOT, the panels played by the fake bus (tests/peers/fake_rpp_bus), the port task running
// as on the unit. Address assignment, polls, input changes and output frames as the panels see
// them, a panel that goes silent, and the line's records deleted and made again while polls flow.
#include "gpi/gpi_env.h"

#include <chrono>
#include <memory>
#include <thread>

#include "comm/commvar.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/startup.h"
#include "gpi/panelbus/qrrpp.h"
#include "gpi/panelbus/rpp.h"
#include "peers/fake_peer.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {
namespace {

constexpr LPORT LINE = 4;

class RppLine : public GpiEnv {
protected:
    void SetUp() override {
        GpiEnv::SetUp();
        tick_clock_hook = nullptr; // the link's timer runs on the real clock here
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        main_task_thread = 0; // the port task starts at once
        gpiport_setup_wait_end();
        qrrpp_init();
        char path[512];
        ASSERT_TRUE(comasync_port_path(LINE, path, sizeof path));
        std::string root = getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "";
        log_ = root + "/rpp_bus.log";
        bus_ = std::make_unique<FakePeer>(
            ZEB_FAKE_RPP_BUS, std::vector<std::string>{"pty", path, "1234567,1001"}, log_);
        ASSERT_TRUE(bus_->ready());
    }
    void TearDown() override {
        remove_line();
        bus_.reset();
        // The port task's last events were noted under this lock: taking it orders them
        // before the records' end at exit.
        { std::lock_guard<std::mutex> hold(router_calls_mutex); }
        GpiEnv::TearDown();
    }
    // The line on LINE with its inputs from channel 5120; its bus port index.
    WORD make_line() {
        qrrpp_setup(LINE, 0, 0, 0, 0, "", RM_QRRPP, 1, TRUE);
        WORD idx = qrrpp_port_of(LINE);
        if (idx < MAX_QRRPP_PORT)
            qrrpp_io_map(idx, 5120);
        return idx;
    }
    // Asks the port task to remove the line and waits (bounded) until it has.
    void remove_line() {
        if (qrrpp_lport[LINE].device_index == 0xFFFF)
            return;
        qrrpp_remove(LINE, 1, TRUE);
        wait_until([] { return qrrpp_lport[LINE].device_index == 0xFFFF; });
        // The task ends right after the removal it ran.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    template <typename F> bool wait_until(F f, int ms = 5000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!f()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::string log_;
    std::unique_ptr<FakePeer> bus_;
};

TEST_F(RppLine, AssignmentByTheSerialNumberThenPolls) {
    WORD idx = make_line();
    ASSERT_LT(idx, MAX_QRRPP_PORT);
    ASSERT_EQ(qrrpp_device_setup_execute(LINE, 1234567, 0), 0);
    ASSERT_TRUE(bus_->wait_for("assign 1234567 0", 1, 5000)) << bus_->seen;
    ASSERT_TRUE(bus_->wait_for("polled 0", 1, 5000)) << bus_->seen;
    const char *frames[] = {"frame F4 7F FA 10 01 FA 5F 80 00 00 31 05 0C\n",
                            "frame F4 7F FA 08 32\n",
                            "frame F4 7F FA 08 33\n",
                            "frame F4 7F FA 08 34\n",
                            "frame F4 7F FA 08 35\n",
                            "frame F4 7F FA 08 36\n",
                            "frame F4 7F FA 08 37\n",
                            "frame F4 7F FA 08 00\n",
                            "frame F4 7F FA 10 00 FA 4F 90 00 00 00 0C\n",
                            "polled 0"};
    size_t at = 0;
    for (const char *f : frames) {
        size_t next = bus_->seen.find(f, at);
        ASSERT_NE(next, std::string::npos) << f << "\n" << bus_->seen;
        at = next;
    }
    // A press reaches the input of channel 5122.
    bus_->say("press 1234567 2 1");
    EXPECT_TRUE(wait_until([] { return qrrpp_input_read(5122) != FALSE; }));
    EXPECT_FALSE(qrrpp_input_read(5123));
    bus_->say("press 1234567 2 0");
    EXPECT_TRUE(wait_until([] { return qrrpp_input_read(5122) == FALSE; }));
}

TEST_F(RppLine, OutputPatternsGoOutAsFrames) {
    WORD idx = make_line();
    qrrpp_device_setup_execute(LINE, 1001, 0);
    ASSERT_TRUE(wait_until([idx] { return rpp_isr(idx) == 1; }));
    size_t from = bus_->mark();
    qrrpp_set_output_status(idx, 5, 255, 0, 4, FALSE);
    EXPECT_TRUE(bus_->wait_for("frame F4 00 F6 F0 7F 01 05\n", 1, 5000, from)) << bus_->seen;
    EXPECT_TRUE(bus_->wait_for("frame F4 00 F6 00 01 0A\n", 1, 5000, from)) << bus_->seen;
}

TEST_F(RppLine, ASilentPanelGoesOfflineAndIsAssignedAgain) {
    WORD idx = make_line();
    qrrpp_device_setup_execute(LINE, 1001, 0);
    ASSERT_TRUE(bus_->wait_for("assign 1001 0", 1, 5000));
    ASSERT_TRUE(wait_until([idx] { return rpp_isr(idx) == 1; }));
    bus_->say("press 1001 5 1");
    ASSERT_TRUE(wait_until([] { return qrrpp_input_read(5125) != FALSE; }));
    bus_->say("silent 1001 on");
    EXPECT_TRUE(wait_until([idx] { return rpp_isr(idx) == 0; }));
    EXPECT_FALSE(qrrpp_input_read(5125)); // its data went with it
    bus_->say("silent 1001 off");
    EXPECT_TRUE(bus_->wait_for("assign 1001 0", 2, 5000)) << bus_->seen;
    EXPECT_TRUE(wait_until([] { return qrrpp_input_read(5125) != FALSE; }))
        << (bus_->mark(), bus_->seen);
}

// The line's devices and the line itself are deleted and made again while the panels are
// polled; each time the inputs read what the panel holds.
TEST_F(RppLine, RecordsDeletedAndMadeAgainWhilePollsFlow) {
    for (int round = 0; round < 4; round++) {
        WORD idx = make_line();
        ASSERT_LT(idx, MAX_QRRPP_PORT) << round;
        ASSERT_EQ(qrrpp_device_setup_execute(LINE, 1001, 0), 0) << round;
        ASSERT_EQ(qrrpp_device_setup_execute(LINE, 1234567, 40), 1) << round;
        for (int again = 0; again < 3; again++) {
            qrrpp_device_remove_by_device_no(LINE, 1);
            qrrpp_device_setup(LINE, 1001, 0); // already there: nothing changes
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(wait_until([] { return qrrpp_device_lookup(0, 1234567) == 64; }))
                << round << " " << qrrpp_lport[LINE].main_task_no << " "
                << qrrpp_lport[LINE].task_created;
            EXPECT_EQ(qrrpp_device_setup_execute(LINE, 1234567, 40), 1) << round;
        }
        BOOL state = round & 1 ? FALSE : TRUE;
        bus_->say(std::string("press 1234567 3 ") + (state ? "1" : "0"));
        EXPECT_TRUE(wait_until([state] { return qrrpp_input_read(5163) == state; }, 8000))
            << round << "\n"
            << bus_->seen;
        remove_line();
        ASSERT_EQ(qrrpp_port_of(LINE), MAX_QRRPP_PORT) << round;
        std::lock_guard<std::recursive_mutex> in(qrrpp_input_lock());
        EXPECT_EQ(qrrpp_input_ctrl[5163].port_idx, MAX_QRRPP_PORT);
    }
}

// A line deleted and made again while its task still waits for the GPI set-up: the new line
// is the one that runs, assigns its panel and polls it once the set-up is over.
TEST_F(RppLine, ALineRemadeBeforeTheSetUpEndedIsTheOneThatRuns) {
    gpiport_setup_wait_start();
    ASSERT_LT(make_line(), MAX_QRRPP_PORT);
    ASSERT_TRUE(qrrpp_lport[LINE].task_created);
    std::string out = output_of([&] {
        qrrpp_remove(LINE, 1, TRUE);
        qrrpp_setup(LINE, 0, 0, 0, 0, "", RM_QRRPP, 2, TRUE);
    });
    EXPECT_EQ(out.find("multiple"), std::string::npos) << out;
    WORD idx = qrrpp_port_of(LINE);
    ASSERT_LT(idx, MAX_QRRPP_PORT);
    qrrpp_io_map(idx, 5120);
    gpiport_setup_wait_end();
    ASSERT_EQ(qrrpp_device_setup_execute(LINE, 1001, 0), 0);
    EXPECT_TRUE(bus_->wait_for("assign 1001 0", 1, 5000)) << bus_->seen;
    EXPECT_TRUE(bus_->wait_for("polled 0", 1, 5000)) << bus_->seen;
    EXPECT_EQ(qrrpp_lport[LINE].device_index, 2);
    EXPECT_EQ(qrrpp_port_of(LINE), idx);
}

// The line runs at the bus's format unless its serial port has a format of its own, which then
// wins over the bus's and is published in the port's format variable.
TEST_F(RppLine, TheSerialPortsOwnFormatWinsAndIsPublished) {
    ASSERT_TRUE(variable_init());
    make_line();
    EXPECT_STREQ(comm_async_format[LINE], "38400/8/e/1");
    remove_line();
    comm_variable_hdlr(SV_COMM_FORMAT, "4,19200/8/n/1");
    WORD idx = make_line();
    ASSERT_LT(idx, MAX_QRRPP_PORT);
    EXPECT_STREQ(comm_async_format[LINE], "19200/8/n/1");
    char published[32] = "";
    get_variable(NULL_HASH_HDL, 2, "_READVAR_COMM4_FORMAT", published, sizeof published);
    EXPECT_STREQ(published, "19200/8/n/1");
    // The panels answer on it as before.
    qrrpp_device_setup_execute(LINE, 1001, 0);
    EXPECT_TRUE(bus_->wait_for("polled 0", 1, 5000)) << bus_->seen;
}

} // namespace
} // namespace zeb_test
