// The port records of the networked display and multiviewer drivers as their init leaves them,
// whatever they held before: the parts the port-task steps work on (locks, mailboxes, task,
// transmit buffer, queues, watchdog) and each driver's own start (name, start-up time); and the
// start-up hold-off their port tasks run down, on the held tick.
#include <gtest/gtest.h>

#include <thread>

#include "exec/mailbox.h"
#include "exec/rws.h"
#include "support/fake_tick.h"
#include "support/runtime.h"
#include "writers/displays/fora_output.h"
#include "writers/displays/fora_output_port.h"
#include "writers/multiviewers/vipnet.h"
#include "writers/multiviewers/vipnet_port.h"
#include "writers/porttask.h"
#include "writers/units/koq_net2.h"
#include "writers/units/koq_net2_port.h"

namespace zeb_test {
namespace {

// Every record of the table as a port that ran and was left: the init must set each field.
template <class PORT_REC, size_t N> void dirty(PORT_REC (&ctrl)[N]) {
    for (PORT_REC &p : ctrl) {
        p.task_no = 7;
        p.inuse = TRUE;
        p.tx_put = 77;
        p.watchdog_handle = 3;
        p.new_koq = p.device_list = {1, 2};
    }
}

// Each record ready for a port: its locks and mailboxes work, nothing is running or queued, and
// name is empty and the start-up time full.
template <class PORT_REC, size_t N, class NAME, class LEFT, class MS>
void expect_ready(PORT_REC (&ctrl)[N], NAME PORT_REC::*name, LEFT PORT_REC::*left, MS startup) {
    for (size_t i = 0; i < N; i++) {
        SCOPED_TRACE(i);
        PORT_REC &p = ctrl[i];
        EXPECT_EQ(p.task_no, NULL_TASK);
        EXPECT_FALSE(p.inuse);
        EXPECT_EQ(p.tx_put, 0);
        EXPECT_EQ(p.watchdog_handle, 0xFFFFu);
        EXPECT_EQ(p.new_koq.start, 0xFFFF);
        EXPECT_EQ(p.new_koq.end, 0xFFFF);
        EXPECT_EQ(p.device_list.start, 0xFFFF);
        EXPECT_EQ(p.device_list.end, 0xFFFF);
        EXPECT_EQ((p.*name)[0], '\0');
        EXPECT_EQ(p.*left, startup);
        for (CRITICAL_SECTION *cs : {&p.cs_new_koq, &p.cs_startup, &p.cs_tx}) {
            EnterCriticalSection(cs);
            LeaveCriticalSection(cs);
        }
        rws_lockw(&p.port_rws);
        rws_unlockw(&p.port_rws);
        for (MAILBOX *m : {&p.rdy, &p.startup}) {
            MAILBOX_DATA data{};
            EXPECT_EQ(exec_mailbox_pend(nullptr, m, 1), EXEC_RET_TIMEOUT);
            EXPECT_EQ(exec_mailbox_post(&data, m), RET_OK);
            EXPECT_EQ(exec_mailbox_pend(nullptr, m, 1000), RET_OK);
        }
    }
}

struct InitRow {
    const char *name;
    void (*dirty)();
    BOOL (*init)();
    void (*expect_ready)();
};

const InitRow init_rows[] = {
    {"ForA", [] { dirty(koqfourae_ctrl); }, koqfourae_init,
     [] {
         expect_ready(koqfourae_ctrl, &KOQFOURAE_CTRL::name, &KOQFOURAE_CTRL::startup_time,
                      int16_t{10000});
     }},
    {"Koq3590Net", [] { dirty(koqnet_ctrl); }, koq3590e_msg_init,
     [] {
         expect_ready(koqnet_ctrl, &KOQNET_CTRL::port_name, &KOQNET_CTRL::koq_startup_time,
                      int32_t{10000});
     }},
    {"VipNet", [] { dirty(vipnet_ctrl); }, vipnet_init,
     [] {
         expect_ready(vipnet_ctrl, &VIPNET_CTRL::port_name, &VIPNET_CTRL::vip_startup_time,
                      int32_t{30000});
     }},
};

// Rows print as their names.
void PrintTo(const InitRow &row, std::ostream *os) {
    *os << row.name;
}

class PortRecordInit : public ::testing::TestWithParam<InitRow> {};

TEST_P(PortRecordInit, LeavesEveryRecordReadyForAPort) {
    start_runtime();
    const InitRow &row = GetParam();
    row.dirty();
    ASSERT_TRUE(row.init());
    row.expect_ready();
}

INSTANTIATE_TEST_SUITE_P(Drivers, PortRecordInit, ::testing::ValuesIn(init_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// What the start-up run works on in a port record.
struct StartupPort {
    CRITICAL_SECTION cs_startup;
    porttask_startup_left<int32_t> left;
    MAILBOX startup;
};

TEST(PortStartup, ASetUpDuringAPassRestartsTheHoldOffFromItself) {
    start_runtime();
    StartupPort p;
    InitializeCriticalSection(&p.cs_startup, 0);
    exec_mailbox_setup(&p.startup);
    HeldTick tick;
    tick.hold();
    {
        CsHold hold(&p.cs_startup);
        p.left = 1000;
    }
    // Each pass wakes the next one at once, so that only the tick the test moves is counted.
    // In the first, 600 ms pass before a set-up sets the 1000 ms again and 400 ms after it: the
    // hold-off has 600 ms left, not none. The next two passes run those down.
    MAILBOX_DATA wake{};
    int passes = 0;
    int32_t left_seen[3] = {};
    BOOL done = FALSE;
    std::thread task([&] {
        done = porttask_startup_run(
            p, &StartupPort::left, &p.startup, 1000, 10000, [&] { return passes >= 5; },
            [&] {
                {
                    CsHold hold(&p.cs_startup);
                    left_seen[passes < 3 ? passes : 2] = p.left;
                }
                passes++;
                if (passes == 1) {
                    tick.advance(600);
                    CsHold hold(&p.cs_startup);
                    p.left = 1000;
                }
                tick.advance(passes == 1 ? 400 : passes == 2 ? 599 : 1);
                exec_mailbox_post(&wake, &p.startup);
            });
    });
    exec_mailbox_post(&wake, &p.startup);
    task.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(left_seen[1], 600);
    EXPECT_EQ(left_seen[2], 1);
}

} // namespace
} // namespace zeb_test
