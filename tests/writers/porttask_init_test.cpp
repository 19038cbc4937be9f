// The port records of the networked display and multiviewer drivers as their init leaves them,
// whatever they held before: the parts the port-task steps work on (locks, mailboxes, task,
// transmit buffer, queues, watchdog) and each driver's own start (name, start-up time).
#include <gtest/gtest.h>

#include "exec/mailbox.h"
#include "exec/rws.h"
#include "support/runtime.h"
#include "writers/displays/fora_output.h"
#include "writers/displays/fora_output_port.h"
#include "writers/multiviewers/vipnet.h"
#include "writers/multiviewers/vipnet_port.h"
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
template <class PORT_REC, size_t N, class NAME, class LEFT>
void expect_ready(PORT_REC (&ctrl)[N], NAME PORT_REC::*name, LEFT PORT_REC::*left, LEFT startup) {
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

} // namespace
} // namespace zeb_test
