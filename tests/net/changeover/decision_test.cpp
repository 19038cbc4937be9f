// The changeover's decisions: the table over the modes and the changeover unit's reports, hold
// mode and the saved state, the change check, the delay, the detection pins, the master events,
// the ready report and the network check, the simulation and the set-up check.
#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "net/changeover/xover_rec.h"
#include "redis/redis_pubsub.h"
#include "support/netns.h"

using namespace zeb_test;

namespace {

// The changeover unit's reports, as status bytes 1 and 2.
struct Report {
    const char *name;
    BYTE data1, data2;
};
const Report REPORTS[] = {
    {"error", XVR1_ERROR | XVR1_TRUE, XVR2_LOCAL_ACTIVE},
    {"not on", 0, XVR2_LOCAL_ACTIVE},
    {"off", XVR1_TRUE, XVR2_FALSE | XVR2_LOCAL_ACTIVE},
    {"selected", XVR1_TRUE, XVR2_LOCAL_ACTIVE},
    {"not selected", XVR1_TRUE, 0},
};

TEST(Decisions, EveryModeOverEveryReport) {
    start_xover(XOM_DISABLE);
    // Per mode, per report: the line logged, and whether the unit goes active.
    struct Row {
        XOVER_MODE mode;
        const char *line[5];
        const char *active; // 'A' active, 'B' backup
        bool xsts[5];
    } rows[] = {
        {XOM_DISABLE,
         {"\nZEB going inactive...(no switchover (1))",
          "\nZEB going inactive...(no switchover (2))",
          "\nZEB going inactive...(no switchover (3))", "\nZEB going active...(1)",
          "\nZEB going inactive...(2)"},
         "BBBAB",
         {true, true, true, false, false}},
        {XOM_FAIL_OFF,
         {"\nZEB going inactive...(no switchover (1))",
          "\nZEB going inactive...(no switchover (2))",
          "\nZEB going inactive...(no switchover (3))", "\nZEB going active...(1)",
          "\nZEB going inactive...(2)"},
         "BBBAB",
         {true, true, true, false, false}},
        {XOM_FAIL_ON,
         {"\nZEB going active...(no switchover (4)) ", "\nZEB going active...(no switchover (5)) ",
          "\nZEB going active...(no switchover (6)) ", "\nZEB going active...(3)",
          "\nZEB going inactive...(4)"},
         "AAAAB",
         {true, true, true, false, false}},
        // Hold mode keeps a known status (here the backup it was) while the unit is not valid.
        {XOM_HOLD,
         {"\nZEB going inactive...(no switchover in hold mode) ",
          "\nZEB going inactive...(no switchover in hold mode) ",
          "\nZEB going inactive...(no switchover in hold mode) ", "\nZEB going active...(5)",
          "\nZEB going inactive...(6)"},
         "BBBAB",
         {true, true, true, false, false}},
    };
    for (const Row &row : rows) {
        for (int r = 0; r < 5; r++) {
            SCOPED_TRACE(testing::Message() << "mode " << row.mode << " " << REPORTS[r].name);
            xover_reset(row.mode);
            // From a known status opposite to the decision, so the full sequence shows; hold mode
            // from the backup it keeps.
            bool active = row.active[r] == 'A';
            bool held = row.mode == XOM_HOLD && r < 3;
            xover_active_status = active || held ? XAS_INACTIVE : XAS_ACTIVE;
            XoverPortData1 = REPORTS[r].data1;
            XoverPortData2 = REPORTS[r].data2;
            std::string out = output_of([] { xover_check_begin(); });
            std::string line = row.line[r];
            if (row.xsts[r]) {
                char x[40];
                snprintf(x, sizeof x, "xsts=%02x,%02x,%02x ", row.mode, REPORTS[r].data1,
                         REPORTS[r].data2);
                line += x;
            }
            EXPECT_NE(out.find(line), std::string::npos) << out;
            EXPECT_NE(out.find("\nxover DONE"), std::string::npos);
            EXPECT_EQ(xover_active_status, active ? XAS_ACTIVE : XAS_INACTIVE);
            EXPECT_EQ(sequence(), active ? "activation" : "backup");
            std::string state = active ? "STATE=2" : "STATE=1";
            if (row.mode == XOM_DISABLE)
                EXPECT_TRUE(saved.empty());
            else
                EXPECT_EQ(saved.back(), state);
        }
    }
}

// The hold rule on a unit whose changeover unit is not valid: the set-up check takes the saved
// status, and the first decision keeps it; with none saved the unit goes active.
TEST(Decisions, HoldModeKeepsTheSavedStatus) {
    start_xover(XOM_HOLD);
    read_back("STATE", "1");
    EXPECT_EQ(xover_default_active_status, XAS_INACTIVE);
    _xover_setup_check(__LINE__);
    EXPECT_EQ(xover_active_status, XAS_INACTIVE);
    std::string out = output_of([] { xover_check_begin(); });
    EXPECT_NE(out.find("\nNo switchover in hold mode "), std::string::npos);
    EXPECT_NE(out.find("\nZEB going inactive...(no switchover in hold mode) "), std::string::npos);
    EXPECT_EQ(xover_active_status, XAS_INACTIVE);
    // Set from the bytes without its sequence, the backup must still take the devices away.
    EXPECT_EQ(sequence(), "backup");

    xover_reset(XOM_HOLD);
    _xover_setup_check(__LINE__);
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
    out = output_of([] { xover_check_begin(); });
    EXPECT_NE(out.find("\nNo switchover in hold mode "), std::string::npos);
    EXPECT_NE(out.find("\nZEB going active...(no switchover in hold mode) "), std::string::npos);
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
}

// Hold mode's first decision by side, saved status and changeover unit: the set-up check's
// status, the decision and the active query before it agree. A changeover unit that reports
// but selects neither unit (the units not detected) keeps a fresh B side backup, so a new pair
// has one active unit; a unit that hears none is alone and drives.
TEST(Decisions, HoldModeFirstDecisionBySideSavedStatusAndChangeoverUnit) {
    struct Row {
        const char *name;
        const char *saved; // the saved STATE record, or null
        bool heard;        // a changeover unit reports (units not detected)
        bool local_b;
        bool active;
        bool late = false; // its first report comes after the set-up check
    } rows[] = {
        {"fresh A, units not detected", nullptr, true, false, true},
        {"fresh B, units not detected", nullptr, true, true, false},
        {"fresh A, no changeover unit", nullptr, false, false, true},
        {"fresh B, no changeover unit", nullptr, false, true, true},
        {"B that saved active, units not detected", "2", true, true, true},
        {"A that saved backup, units not detected", "1", true, false, false},
        {"fresh B, the report after the set-up check", nullptr, true, true, false, true},
        {"fresh A, the report after the set-up check", nullptr, true, false, true, true},
    };
    start_xover(XOM_HOLD);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        xover_reset(XOM_HOLD);
        if (row.saved)
            read_back("STATE", row.saved);
        // Flags with the units not detected: active side 2, the link's side in bit 0.
        if (row.heard && !row.late)
            xover_update(TRUE, FALSE, FALSE, row.local_b, TRUE, TRUE);
        xover_status_setup(XoverPortData1, XoverPortData2); // the set-up check's status
        if (row.late)
            xover_update(TRUE, FALSE, FALSE, row.local_b, TRUE, TRUE);
        else
            EXPECT_EQ(xover_active_status, row.active ? XAS_ACTIVE : XAS_INACTIVE);
        EXPECT_EQ(xover_local_active2(0, TRUE), row.active);
        std::string out = output_of([] { xover_check_begin(); });
        EXPECT_EQ(xover_active_status, row.active ? XAS_ACTIVE : XAS_INACTIVE) << out;
        EXPECT_EQ(xover_local_active2(0, TRUE), row.active) << out;
        if (!row.active) {
            EXPECT_EQ(sequence(), "backup") << out;
        }
    }
}

// The saved records: what each read back does, and what is refused.
TEST(Decisions, SavedRecordsReadBack) {
    start_xover(XOM_FAIL_OFF);
    read_back("STATE", "2");
    EXPECT_EQ(xover_default_active_status, XAS_ACTIVE);
    std::string out = output_of([] {
        read_back("STATE", "3");
        read_back("STATE", "12");
    });
    EXPECT_NE(out.find("Bad saved xover status"), std::string::npos);
    EXPECT_EQ(xover_default_active_status, XAS_ACTIVE);
    read_back("MST", "1");
    EXPECT_TRUE(xover_master);
    read_back("MST", "0");
    EXPECT_FALSE(xover_master);
    // Legacy mode keeps no saved state.
    xover_mode = XOM_DISABLE;
    read_back("STATE", "1");
    read_back("MST", "1");
    EXPECT_EQ(xover_default_active_status, XAS_ACTIVE);
    EXPECT_FALSE(xover_master);
}

// Only Error, On, Off and Selected take a decision; the log names the masked change.
TEST(Decisions, OnlyRelevantChangesDecide) {
    start_xover(XOM_FAIL_OFF);
    xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE);
    xover_check_begin();
    ASSERT_EQ(xover_active_status, XAS_ACTIVE);
    device_log.clear();
    std::string out = output_of([] {
        xover_update(FALSE, FALSE, TRUE, FALSE, FALSE, TRUE); // ready
        xover_check();
        xover_update(FALSE, FALSE, TRUE, TRUE, FALSE, TRUE); // local B
        xover_check();
        xover_update(FALSE, TRUE, TRUE, TRUE, FALSE, TRUE); // manual
        xover_check();
    });
    EXPECT_EQ(out.find("xover_execute"), std::string::npos) << out;
    EXPECT_TRUE(device_log.empty());
    out = output_of([] {
        xover_update(FALSE, TRUE, FALSE, TRUE, FALSE, TRUE); // not selected
        xover_check();
    });
    EXPECT_NE(out.find("\nxover change xpd1=40,40 xpd2=0,20 "), std::string::npos) << out;
    EXPECT_NE(out.find("\nZEB going inactive...(2)"), std::string::npos);
    EXPECT_EQ(xover_active_status, XAS_INACTIVE);
}

// Records streaming in postpone every decision to 1000 ms after the last; a refresh alone
// starts no delay.
TEST(Decisions, DelayPostponesDecisions) {
    start_xover(XOM_FAIL_OFF);
    xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE);
    xover_check_begin();
    xover_update(FALSE, FALSE, FALSE, FALSE, TRUE, TRUE);
    int passes = 0;
    for (; passes < 12; passes++) { // a record every 500 ms for 3 s
        if (passes % 2 == 0)
            xover_delay(1000, FALSE);
        xover_check_pass(250);
        ASSERT_EQ(xover_active_status, XAS_ACTIVE) << "pass " << passes;
    }
    // The last record came before pass 10: the fourth pass from it decides.
    xover_check_pass(250);
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
    xover_check_pass(250);
    EXPECT_EQ(xover_active_status, XAS_INACTIVE);

    xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE);
    xover_delay(1000, TRUE);
    EXPECT_EQ(xover_delay_timer, 0);
    xover_check_pass(250);
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
}

// The detection pins: 136 in register 141 makes the state register count. State 2 overrides any
// report (On cleared, Off set); in fail-on mode the unit then goes active.
TEST(Decisions, DetectionPinsOverrideTheReport) {
    start_xover(XOM_FAIL_ON);
    struct {
        BYTE signature, state;
        int32_t detected;
        BOOL active_flag;
        BYTE data1, data2;
        XOVER_ZEB_TYPE type;
        XOVER_ZEB_MODE mode;
    } cases[] = {
        {0xFF, 0, -1, TRUE, 0x70, 0x20, ZEBT_NOACO, ZEBM_A},
        {136, 0, 0, FALSE, 0x70, 0x20, ZEBT_A, ZEBM_B},
        {136, 1, 1, TRUE, 0x70, 0x00, ZEBT_A, ZEBM_A},
        {136, 3, 3, FALSE, 0x70, 0x00, ZEBT_NOACO, ZEBM_B},
        {135, 1, -1, FALSE, 0x70, 0x00, ZEBT_NOACO, ZEBM_B},
        {136, 2, 2, TRUE, 0x00, 0x40, ZEBT_NOACO, ZEBM_N},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "pins " << int(c.signature) << "," << int(c.state));
        pin_signature = c.signature;
        pin_state = c.state;
        XoverPortData1 = XoverPortData2 = 0;
        xover_update(FALSE, FALSE, c.active_flag, FALSE, TRUE, TRUE);
        EXPECT_EQ(zeb_aco_detect_state, c.detected);
        EXPECT_EQ(XoverPortData1, c.data1);
        EXPECT_EQ(XoverPortData2, c.data2);
        EXPECT_EQ(xover_zeb_type, c.type);
        EXPECT_EQ(xover_zeb_mode, c.mode);
    }
    EXPECT_STREQ(xover_zeb_a_or_b_text(), "");
    xover_active_status = XAS_INACTIVE;
    std::string out = output_of([] { xover_check_begin(); });
    EXPECT_NE(out.find("\nZEB going active...(no switchover (5)) "), std::string::npos) << out;
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
    // A report arriving between passes is overridden again by the pins.
    XoverPortData1 = XVR1_TRUE;
    XoverPortData2 = XVR2_LOCAL_ACTIVE;
    xover_check_pass(250);
    EXPECT_EQ(XoverPortData1, 0);
    EXPECT_EQ(XoverPortData2, XVR2_FALSE);
}

// Console-online time makes this unit master after more than 59999 ms; an idle event between
// does not restart the count; the flag is saved; legacy mode does nothing.
TEST(Decisions, MasterEvents) {
    start_xover(XOM_FAIL_OFF);
    set_tick(10000);
    xover_master_event(XME_IDLE); // the count starts here
    for (uint64_t t = 10000 + 20000; t <= 10000 + 40000; t += 20000) {
        set_tick(t);
        EXPECT_FALSE(xover_master_event(XME_LOCAL_CONSOLE_ONLINE));
    }
    set_tick(55000);
    xover_master_event(XME_IDLE); // the count goes on
    // The count starts at 1: 59998 ms of online time make 59999, not more.
    set_tick(69998);
    EXPECT_FALSE(xover_master_event(XME_LOCAL_CONSOLE_ONLINE));
    EXPECT_FALSE(xover_master);
    set_tick(69999);
    EXPECT_TRUE(xover_master_event(XME_LOCAL_CONSOLE_ONLINE));
    EXPECT_TRUE(xover_master);
    EXPECT_EQ(saved, (std::vector<std::string>{"MST=1"}));
    // The partner's console takes it back the same way; the local console does nothing now.
    set_tick(80000);
    EXPECT_FALSE(xover_master_event(XME_LOCAL_CONSOLE_ONLINE));
    EXPECT_FALSE(xover_master_event(XME_REMOTE_CONSOLE_ONLINE));
    set_tick(141000);
    EXPECT_TRUE(xover_master_event(XME_REMOTE_CONSOLE_ONLINE));
    EXPECT_FALSE(xover_master);

    xover_reset(XOM_DISABLE);
    set_tick(200000);
    xover_master_event(XME_IDLE);
    set_tick(300000);
    EXPECT_FALSE(xover_master_event(XME_LOCAL_CONSOLE_ONLINE));
    EXPECT_FALSE(xover_master_event(XME_MASTER_FROM_FILE));
    EXPECT_FALSE(xover_master);
    EXPECT_TRUE(saved.empty());
}

// The ready bit is set only while the configuration, watchdog and network permissions all are;
// the network check follows the carrier of the watched interfaces, eth0 for net_check2.
TEST(Decisions, ReadyBitAndNetworkCheck) {
    start_xover(XOM_FAIL_OFF);
    std::string dir = start_runtime() + "/carrier";
    std::filesystem::create_directories(dir);
    static std::string pattern = dir + "/eth%d";
    xover_carrier_path = pattern.c_str();
    auto carrier = [&](int eth, const char *value) {
        std::ofstream(dir + "/eth" + std::to_string(eth)) << value;
    };
    xover_toggle_flag_user = 0;
    XoverToggleFlags = 0;
    xover_toggle_enable(XOVER_TF_CONFIG, TRUE);
    xover_toggle_enable(XOVER_TF_WATCHDOG, TRUE);
    EXPECT_FALSE(xover_report_ready());
    netcheck_status(); // nothing watched: granted
    EXPECT_TRUE(xover_report_ready());
    xover_toggle_enable(XOVER_TF_CONFIG, FALSE);
    EXPECT_FALSE(xover_report_ready());
    xover_toggle_enable(XOVER_TF_CONFIG, TRUE);
    EXPECT_TRUE(xover_report_ready());

    net_check1 = net_check2 = TRUE;
    carrier(1, "1\n");
    carrier(0, "0\n");
    netcheck_status();
    EXPECT_FALSE(xover_toggle_flag_user & XOVER_TF_NETCHECK);
    EXPECT_FALSE(xover_report_ready());
    carrier(0, "1\n");
    netcheck_status();
    EXPECT_TRUE(xover_report_ready());
    std::filesystem::remove(dir + "/eth1"); // a missing file is skipped
    netcheck_status();
    EXPECT_TRUE(xover_report_ready());
    net_check1 = net_check2 = FALSE;
}

// The network check on the real interfaces: eth0 a veth whose peer end is in another
// namespace, eth1 up. The peer end going down takes eth0's carrier, and net_check2 withdraws
// the permission although eth1 is up; eth2 does not exist and is skipped. sysfs is mounted in
// a mount namespace of a child process, so /sys/class/net shows the test's own interfaces.
TEST(Decisions, NetworkCheckFollowsARealVethPeer) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.link("eth0", "10.77.3.1/24", "eth0", "10.77.3.2/24"));
    ASSERT_TRUE(net.link("eth1", "10.77.4.1/24", "eth1", "10.77.4.2/24"));
    ASSERT_TRUE(net.enter());
    start_xover(XOM_FAIL_OFF);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each failed step exits with its own number.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
            _exit(10);
        xover_toggle_flag_user = 0;
        net_check1 = net_check2 = net_check3 = TRUE;
        auto granted = [] {
            netcheck_status();
            return (xover_toggle_flag_user & XOVER_TF_NETCHECK) != 0;
        };
        if (!granted())
            _exit(11);
        if (!TestNet::ip({"-n", net.peer_name(), "link", "set", "eth0", "down"}))
            _exit(12);
        bool withdrawn = false;
        for (int i = 0; i < 150 && !withdrawn; i++, usleep(20000))
            withdrawn = !granted();
        if (!withdrawn)
            _exit(13);
        if (!TestNet::ip({"-n", net.peer_name(), "link", "set", "eth0", "up"}) ||
            !TestNet::carrier(net.unit_name(), "eth0"))
            _exit(14);
        _exit(granted() ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10 mount, 11 granted at first, 12/14 peer link, 13 withdrawn, 15 granted again";
}

// Each flip of the simulation is decided through the change check like a real change.
TEST(Decisions, SimulationFlips) {
    start_xover(XOM_FAIL_OFF);
    xover_update(FALSE, FALSE, FALSE, FALSE, TRUE, TRUE);
    xover_check_begin();
    ASSERT_EQ(xover_active_status, XAS_INACTIVE);
    std::string out = output_of([] {
        xover_simulate2(TRUE);
        xover_check();
    });
    EXPECT_NE(out.find("\nSimulating Xover ACTIVE mode "), std::string::npos);
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
    out = output_of([] {
        xover_simulate2(TRUE);
        xover_check();
    });
    EXPECT_NE(out.find("\nSimulating Xover BACKUP mode "), std::string::npos);
    EXPECT_EQ(xover_active_status, XAS_INACTIVE);
    out = output_of([] { xover_simulate2(FALSE); });
    EXPECT_NE(out.find("\nXover Simulation off "), std::string::npos);
    EXPECT_EQ(XoverPortData2test, 0);
}

// Once a decision is taken, the set-up check no longer sets the status from the bytes: a unit
// marked backup that way would keep its devices.
TEST(Decisions, SetUpCheckLeavesADecidedStatus) {
    start_xover(XOM_FAIL_OFF);
    xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE);
    xover_check_begin();
    ASSERT_EQ(xover_active_status, XAS_ACTIVE);
    xover_update(FALSE, FALSE, FALSE, FALSE, TRUE, TRUE); // not yet decided by the check task
    _xover_setup_check(__LINE__);
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
    device_log.clear();
    xover_check();
    EXPECT_EQ(xover_active_status, XAS_INACTIVE);
    EXPECT_EQ(sequence(), "backup");
}

} // namespace

namespace {

// With configuration transfer enabled the standby reports ready only once its partner's
// configuration has arrived, or after five minutes of uptime: neither the set-up check, run
// every 4 s, nor the check task's passes grant the permission before; without transfer the
// set-up check grants it at once.
TEST(Decisions, ReadyWaitsForThePartnersConfiguration) {
    start_xover(XOM_FAIL_OFF);
    DWORD transfer = cfg_transfer_enable;
    xover_update(FALSE, FALSE, FALSE, TRUE, TRUE, TRUE);
    netcheck_status();
    for (bool arrives : {true, false}) {
        SCOPED_TRACE(arrives ? "the transfer ends" : "no transfer comes");
        xover_reset(XOM_FAIL_OFF);
        set_tick(0);
        read_timer_tick_init(); // uptime 0 now
        set_tick(1000);
        cfg_transfer_enable = 1;
        for (int check = 0; check < 20; check++) {
            _xover_setup_check(__LINE__);
            xover_check_pass(250);
        }
        EXPECT_FALSE(xover_toggle_flag_user & XOVER_TF_CONFIG);
        EXPECT_FALSE(xover_report_ready());
        if (arrives) {
            xover_toggle_enable(XOVER_TF_CONFIG, TRUE); // the partner's transfer-done message
        } else {
            set_tick(300001);
            std::string out = output_of([] { xover_check_pass(250); });
            EXPECT_NE(out.find("Changeover config wait done "), std::string::npos) << out;
        }
        _xover_setup_check(__LINE__);
        EXPECT_TRUE(xover_report_ready());
    }
    xover_reset(XOM_FAIL_OFF);
    cfg_transfer_enable = 0;
    _xover_setup_check(__LINE__);
    EXPECT_TRUE(xover_toggle_flag_user & XOVER_TF_CONFIG);
    cfg_transfer_enable = transfer;
}

// A changeover unit that falls silent counts as absent, so each mode's rule for a missing
// changeover unit applies (fail-off goes backup, fail-on stays active, hold keeps its state),
// never as a report selecting this unit; where the detection pins can be read, they decide.
TEST(Decisions, ASilentChangeoverUnitIsAbsentNotASelection) {
    start_xover(XOM_FAIL_OFF);
    struct {
        XOVER_MODE mode;
        BYTE pins; // register 141: 136 readable, else not
        BYTE pin_state;
        XOVER_ACTIVE_STATUS after;
    } cases[] = {
        {XOM_FAIL_OFF, 0xFF, 0, XAS_INACTIVE},
        {XOM_FAIL_ON, 0xFF, 0, XAS_ACTIVE},
        {XOM_HOLD, 0xFF, 0, XAS_ACTIVE},
        {XOM_FAIL_ON, 136, 1, XAS_INACTIVE}, // the pins: the other unit is selected
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " pins " << int(c.pins));
        xover_reset(c.mode);
        pin_signature = 0xFF;
        xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE); // selected
        xover_check_begin();
        ASSERT_EQ(xover_active_status, XAS_ACTIVE);
        pin_signature = c.pins;
        pin_state = c.pin_state;
        xover_unit_absent();
        xover_check();
        EXPECT_EQ(xover_active_status, c.after);
    }
    pin_signature = 0xFF;
    pin_state = 0;
}

// Without configuration transfer the first pass grants the configuration permission, with a
// warning. Each status change is written to the publication buffer.
TEST(Decisions, ConfigWaitAndPublication) {
    start_xover(XOM_FAIL_OFF);
    DWORD transfer = cfg_transfer_enable;
    cfg_transfer_enable = 0;
    std::string out = output_of([] { xover_check_pass(250); });
    EXPECT_NE(out.find("Changeover config wait done "), std::string::npos) << out;
    EXPECT_TRUE(xover_toggle_flag_user & XOVER_TF_CONFIG);
    cfg_transfer_enable = transfer;

    xover_update(FALSE, FALSE, TRUE, TRUE, TRUE, TRUE);
    xover_check_begin();
    xover_check_pass(250);
    EXPECT_NE(std::string(xpub_msg).find("\"status\":\"2\""), std::string::npos) << xpub_msg;
    EXPECT_NE(std::string(xpub_msg).find("\"statname\":\"B1\""), std::string::npos) << xpub_msg;
    xover_update(FALSE, FALSE, FALSE, TRUE, TRUE, TRUE);
    xover_check_pass(250);
    EXPECT_NE(std::string(xpub_msg).find("\"statname\":\"B0\""), std::string::npos) << xpub_msg;
}

} // namespace
