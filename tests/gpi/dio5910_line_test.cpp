// A 5910 port on its serial line: a pty at the logical port's device path under ZEB_ROOT, the
// board's side played by the test from the reply layout (2 bytes per polled group), and the
// port's tasks running as on the unit.
#include "gpi/gpi_env.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "comm/serial/async.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/startup.h"
#include "exec/task.h"
#include "log/dbgcounters.h"
#include "support/pty.h"
#include "support/xover_env.h"

namespace zeb_test {
namespace {

class Dio5910Line : public GpiEnv {
protected:
    void SetUp() override {
        GpiEnv::SetUp();
        tick_clock_hook = nullptr; // the poll cycle's pauses run on the real clock
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        main_task_thread = 0; // the port's tasks start at once
        char path[512];
        ASSERT_TRUE(comasync_port_path(6, path, sizeof path));
        std::string root = getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "";
        ASSERT_TRUE(board_.open_at(root, std::string(path).substr(root.size())));
        gpiport_ctrl[6] = {GPIPORTTYPE_5910, 0, 6, 0};
        gpiport_input_map();
        gpiport_setup_wait_end();
    }
    void TearDown() override {
        dio5910_port_remove(6);
        GpiEnv::TearDown();
    }
    // Sets the port up with its inputs at channel 0 and input 3 read once (group 0 polled).
    WORD start_port() {
        DWORD list = 6u << 16;
        EXPECT_TRUE(dio5910_inputs_setup(1, &list));
        dio_input_read(3);
        return dio5910_port_of(6);
    }
    // Waits (bounded) until the board has a whole poll of n records; the poll's bytes.
    std::string next_poll(size_t n) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            got += board_.read(1, 200);
            size_t at = got.rfind('\xF0');
            if (at != std::string::npos && got.size() - at >= 5 + 3 * n)
                return got.substr(at, 5 + 3 * n);
        }
        return got;
    }
    PtyPair board_;
};

TEST_F(Dio5910Line, BoardReplySetsTheInput) {
    WORD idx = start_port();
    ASSERT_LT(idx, MAX_5910_PORT);
    EXPECT_EQ(next_poll(1), std::string("\xF0\x01\x00\x00\x00\x01\x00\xF1", 8));
    bool on = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!on && std::chrono::steady_clock::now() < end) {
        next_poll(1);
        board_.write(std::string("\x00\x04", 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        on = gpiport_input_read2(3);
    }
    EXPECT_TRUE(on);
}

// A board whose serial line is not there at its set-up (an adapter plugged in later) is set up
// all the same, with one warning naming the board and the line's path; the port's task opens
// the line once it is linked, and the board is polled from then on with nothing set up again.
TEST_F(Dio5910Line, BoardSetUpBeforeItsLineIsPolledOnceTheLineComes) {
    std::filesystem::path slave = std::filesystem::read_symlink(board_.link);
    std::filesystem::remove(board_.link);
    forget_output();
    WORD idx = start_port();
    ASSERT_LT(idx, MAX_5910_PORT);
    const std::string warning = "WARNING GPI 5910 board on port 6: serial device " + board_.link +
                                " missing; it is opened when it appears";
    std::vector<std::string> r = reports();
    EXPECT_EQ(std::count(r.begin(), r.end(), warning), 1) << testing::PrintToString(r);
    std::filesystem::create_symlink(slave, board_.link);
    EXPECT_EQ(next_poll(1), std::string("\xF0\x01\x00\x00\x00\x01\x00\xF1", 8));
    r = reports();
    EXPECT_EQ(std::count(r.begin(), r.end(), warning), 1) << testing::PrintToString(r);
}

// Removal while the poll task runs its cycle (and holds the port lock) ends the tasks first, so
// it never waits on a task that waits on it; the port is made again and polls again.
TEST_F(Dio5910Line, PortRemovedAndMadeAgainWhilePolling) {
    for (int round = 0; round < 5; round++) {
        WORD idx = start_port();
        ASSERT_LT(idx, MAX_5910_PORT);
        EXPECT_EQ(next_poll(1).size(), 8u) << round;
        dio5910_port_remove(6);
        EXPECT_EQ(dio5910_port_of(6), MAX_5910_PORT);
    }
}

// Removal while the main task works through a burst of evaluation requests, each of which takes
// the port lock, and looks for its end only after the burst: the removal stops the task before
// it takes the port lock itself, so the task is never left waiting for that lock while the
// removal waits for the task (which would end in the task exit time-out).
TEST_F(Dio5910Line, PortRemovedWhileTheMainTaskEvaluates) {
    for (int round = 0; round < 3; round++) {
        WORD idx = start_port();
        ASSERT_LT(idx, MAX_5910_PORT);
        next_poll(1); // the tasks are running
        DWORD handled = dio5910_busy_count;
        for (int i = 0; i < 150; i++)
            dio5910_task_message_send(idx, EXECMSG_SINGLE_EVALUATION_REQUEST, 1);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (dio5910_busy_count == handled && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        auto began = std::chrono::steady_clock::now();
        dio5910_port_remove(6);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << round;
        EXPECT_EQ(dio5910_port_of(6), MAX_5910_PORT);
    }
}

// The model rows' change slot asks the port's outputs again only for a change of kind EXP_NULL;
// an evaluation request reaches the port only for a status device of a 5910 type. Each refused
// one is followed by one that goes through: the main task then has handled exactly the latter.
TEST_F(Dio5910Line, ChangesAndEvaluationRequestsThatReachTheMainTask) {
    WORD idx = start_port();
    ASSERT_LT(idx, MAX_5910_PORT);
    next_poll(1); // the tasks are running
    auto handled_after = [&](DWORD before) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (dio5910_busy_count == before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return dio5910_busy_count - before;
    };
    DWORD before = dio5910_busy_count;
    dio5910_change_fnc(6, EXP_STATDEV, 0);
    dio5910_change_fnc(6, EXP_NULL, 0);
    EXPECT_EQ(handled_after(before), 1u);
    before = dio5910_busy_count;
    dio5910_evaluation_request(EXP_STATDEV, SD_KOQ_TSL, 6, 1);
    dio5910_evaluation_request(EXP_NULL, SD_5910, 6, 1);
    dio5910_evaluation_request(EXP_STATDEV, SD_5910, 6, 1);
    EXPECT_EQ(handled_after(before), 1u);
}

// A virtual 5910 port: polled by its virtual task (no transmit task), only for groups with
// outputs; of the peer's write holding a message with a bad checksum and a good one, the good
// one is applied. Its work is counted for the debug channel's port.
TEST_F(Dio5910Line, VirtualPortPollsItsOutputGroupsAndTakesThePeersMessages) {
    gpiport_ctrl[6].type = GPIPORTTYPE_5910V;
    debug_channel = 6;
    memset(dio5910_event, 0, sizeof dio5910_event);
    WORD idx = start_port();
    ASSERT_LT(idx, MAX_5910_PORT);
    EXPECT_TRUE(dio5910_port_ctrl[idx].virtual_gpio);
    EXPECT_LT(dio5910_port_ctrl[idx].virtual_task_no, 512);
    EXPECT_EQ(dio5910_port_ctrl[idx].tx_task_no, 512);
    // Input 3 was read, but a peer is polled for its output groups only.
    EXPECT_EQ(next_poll(0), std::string("\xF0\x00\x00\x00\xF1", 5));
    {
        std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(idx));
        dio5910_port_ctrl[idx].group[0].output_defined_bitmap = 1;
    }
    EXPECT_EQ(next_poll(1), std::string("\xF0\x01\x00\x00\x00\x01\x00\xF1", 8));
    EXPECT_TRUE(dio5910_port_ctrl[idx].virtual_task_running);
    EXPECT_FALSE(dio5910_port_ctrl[idx].tx_task_running);
    // Group 0 input 3 on: n = 1, record 00 04 00, checksum 1 + 4 = 05 00; the first copy's
    // checksum is wrong.
    const std::string bad("\xF0\x01\x00\x04\x00\x06\x00\xF1", 8);
    const std::string good("\xF0\x01\x00\x04\x00\x05\x00\xF1", 8);
    bool on = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!on && std::chrono::steady_clock::now() < end) {
        next_poll(1);
        board_.write(bad + good);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        on = gpiport_input_read2(3);
    }
    EXPECT_TRUE(on);
    EXPECT_GE(debug_counter_read8(&dio5910_event[DIO5910EV_VIRTUAL_POLL]), 2);
    EXPECT_GE(debug_counter_read8(&dio5910_event[DIO5910EV_PEER_BAD]), 1);
    EXPECT_GE(debug_counter_read8(&dio5910_event[DIO5910EV_PEER_MESSAGE]), 1);
    EXPECT_GE(debug_counter_read8(&dio5910_event[DIO5910EV_INPUT_CHANGE]), 1);
    EXPECT_EQ(debug_counter_read8(&dio5910_event[DIO5910EV_POLL]), 0);
    EXPECT_EQ(debug_counter_read8(&dio5910_event[DIO5910EV_SETUP]), 1);
}

// Another port's work is not counted while the debug channel names a port.
TEST_F(Dio5910Line, CountersFollowTheDebugChannel) {
    debug_channel = 5;
    memset(dio5910_event, 0, sizeof dio5910_event);
    WORD idx = start_port();
    ASSERT_LT(idx, MAX_5910_PORT);
    next_poll(1);
    next_poll(1);
    for (const BYTE &b : dio5910_event)
        EXPECT_EQ(debug_counter_read8(&b), 0);
    __atomic_store_n(&debug_channel, 255, __ATOMIC_RELAXED);
    next_poll(1);
    next_poll(1);
    EXPECT_GE(debug_counter_read8(&dio5910_event[DIO5910EV_POLL]), 1);
}

// A burst of 150 requests: the main task handles 100, reports itself busy and pauses, then
// handles the rest.
TEST_F(Dio5910Line, MainTaskPausesAfterAHundredMessages) {
    WORD idx = start_port();
    ASSERT_LT(idx, MAX_5910_PORT);
    ASSERT_LT(dio5910_port_ctrl[idx].main_task_no, 512);
    next_poll(1); // the tasks are running
    DWORD handled = dio5910_busy_count, reports = dio5910_busy_reports;
    for (int i = 0; i < 150; i++)
        dio5910_task_message_send(idx, EXECMSG_GENERAL_EVALUATION_REQUEST, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (dio5910_busy_count < handled + 150 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(dio5910_busy_count, handled + 150);
    EXPECT_EQ(dio5910_busy_reports, reports + 1);
}

} // namespace
} // namespace zeb_test
