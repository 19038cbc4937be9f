// The link task of the front-panel port over a pseudo-terminal: the first records in order,
// one per acknowledgement, an unanswered record repeated, loss of contact, the menu pause, the
// grace period, and port registrations that wait in the data event queue while the link is
// re-initialised. The tick clock is the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/devmodel.h"
#include "comm/serial_fixture.h"
#include "core/folders.h"
#include "frontpanel/bind.h"
#include "frontpanel/panel_line.h"
#include "frontpanel/uipevent.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiptask.h"
#include "net/changeover/changeover.h"
#include "net/changeover/xover.h"
#include "net/global/gblnodes.h"
#include "support/fake_tick.h"

using namespace zeb_test;
namespace fp = fake_frontpanel;

namespace {

class UipTask : public testing::Test {
protected:
    PanelLine panel;
    uint64_t now = 1000;

    void SetUp() override {
        use_fake_clock();
        set_tick(now);
        serial_start();
        ASSERT_TRUE(panel.pty.open_at(start_runtime(), port_name[0]));
        uip_com2_port = UIP_LPORT_OFF; // the changeover unit's port is off here
        uip_bootloader_enable = FALSE;
        gblnet_init();
        frontpanel_bind();
        uip_init();
        before_start();
        uip_start();
    }
    void TearDown() override { uip_stop(); }
    // What the unit reports before its link task starts (as the stored configuration does).
    virtual void before_start() {}

    void advance(uint64_t ms) {
        now += ms;
        set_tick(now);
    }
    // Reads and answers records until the unit has nothing more to send. A record the unit
    // queued while it owed the panel an answer waits for the answer tick: the clock is moved
    // on once when the line is quiet.
    void drain() {
        BOOL nudged = FALSE;
        for (int i = 0; i < 64; i++) {
            if (panel.next_frame(400) != "") {
                ASSERT_TRUE(panel.ack());
                nudged = FALSE;
            } else if (!nudged) {
                advance(UIP_ANSWER_TICK);
                nudged = TRUE;
            } else {
                return;
            }
        }
        FAIL() << "the unit does not stop sending";
    }
    // Reads and answers records until one starts with prefix; "" when none came.
    std::string record_starting(const std::string &prefix, int tries = 24) {
        for (int i = 0; i < tries; i++) {
            std::string r = panel.next_frame(400);
            if (r.empty()) {
                advance(UIP_ANSWER_TICK);
                continue;
            }
            panel.ack();
            if (r.rfind(prefix, 0) == 0)
                return r;
        }
        return "";
    }
    // The task starts sending a second after its start.
    void take_startup_records() {
        ASSERT_NE(panel.next_frame(), "");
        ASSERT_TRUE(panel.ack());
        drain();
    }
};

std::string start(const std::string &record, size_t n) {
    return record.substr(0, n);
}

// A networked router's client port registered as its driver does: the port name, a TCP
// router model, no device index, the router's address and port.
void register_router_port(const char *name) {
    WORD model = UIP_NO_MODEL;
    for (WORD m = 0; m < UIP_NO_MODEL && model == UIP_NO_MODEL; m++)
        if (comm_device_type_router(m) && comm_hardware_tcpip(m) && !comm_switcher(m) &&
            comm_device_iptype(m) == COMHDL_COMTCPIP)
            model = m;
    ASSERT_NE(model, UIP_NO_MODEL);
    ASSERT_TRUE(uip_data_event(0, UIPDEVT_NEW_IPPORT, __LINE__, name, nullptr, 5,
                               static_cast<DWORD>(model), static_cast<DWORD>(NULL_DEVIDX),
                               0x7F000002u, 0u, 10014u));
}

class UipTaskReportedBeforeStart : public UipTask {
protected:
    void before_start() override { register_router_port("RTR"); }
};

// The changeover unit's link on logical port 12 as well.
class UipTaskWithChangeoverUnit : public UipTask {
protected:
    PanelLine aco;
    void before_start() override {
        ASSERT_TRUE(aco.pty.open_at(start_runtime(), port_name[12]));
        uip_com2_port = 12;
        xover_register_read = [](WORD, WORD) -> BYTE { return 0xFF; };
    }
};

TEST_F(UipTask, RequestsGoOutInTheirOrderOnePerAcknowledgement) {
    // Within 10 s of the start the panel has the unit, card and version records.
    std::vector<std::string> first;
    for (int i = 0; i < 12 && first.size() < 12; i++) {
        std::string r = panel.next_frame();
        if (r.empty())
            break;
        first.push_back(r);
        panel.ack();
    }
    auto seen = [&](const std::string &p) {
        return std::any_of(first.begin(), first.end(),
                           [&](const std::string &r) { return r.rfind(p, 0) == 0; });
    };
    EXPECT_TRUE(seen("<|A.a.\xFFZEB"));
    EXPECT_TRUE(seen("<|D.a.57"));
    EXPECT_TRUE(seen(">|Z.c.1"));
    drain();

    uip_set_request(0, TXQ_REQ_VER | TXQ_NIC_STS | TXQ_ZEB_STS);
    for (const char *e : {"<|A.a.\xFFZEB", "<|D.a.", ">|Z.c.1"}) {
        EXPECT_EQ(start(panel.next_frame(), strlen(e)), e);
        EXPECT_EQ(panel.next_frame(300), ""); // nothing more before the answer
        ASSERT_TRUE(panel.ack());
    }
    EXPECT_EQ(panel.next_frame(300), "");
}

TEST_F(UipTask, AnUnansweredRecordGoesThreeTimesThenTheNextFollows) {
    take_startup_records();
    uip_set_version_request(0);
    std::string record = panel.next_frame();
    ASSERT_EQ(start(record, 7), ">|Z.c.1");
    for (int repeat = 0; repeat < 2; repeat++) {
        advance(UIP_ANSWER_TICK);
        EXPECT_EQ(panel.next_frame(), record) << repeat;
    }
    advance(UIP_ANSWER_TICK); // the third silence abandons it
    EXPECT_EQ(panel.next_frame(400), "");
    uip_set_request(0, TXQ_NIC_STS);
    EXPECT_EQ(start(panel.next_frame(), 6), "<|D.a.");
}

TEST_F(UipTask, SilenceClearsTheContactAndSendsTheUnitRecordAgain) {
    take_startup_records();
    ASSERT_TRUE(panel.send(fp::message({"Z.b.1.2.3"})));
    ASSERT_TRUE(eventually([] { return get_comm_status(0) == TRUE; }));
    // The first contact asks for the unit, motherboard and version records.
    EXPECT_NE(record_starting(">|Z.c.1"), "");
    drain();
    std::string out = output_of([&] {
        advance(UIP_RX_TIMEOUT + 1);
        ASSERT_TRUE(eventually([] { return get_comm_status(0) == FALSE; }));
        EXPECT_NE(record_starting("<|A.a.\xFFZEB"), "");
        drain();
        advance(UIP_RX_TIMEOUT + 1);
        drain();
    });
    // Reported once, not at every silent period.
    size_t first = out.find("No answer from the front panel");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(out.find("No answer from the front panel", first + 1), std::string::npos);
}

// A panel silent from the start loses the contact after 10 s, not after the 30 s that follow
// a valid message.
TEST_F(UipTask, ThePanelsSilenceFromTheStartCountsTenSeconds) {
    // The task's beats (every 250 ms) see each moment of the clock for a while.
    auto at = [](uint64_t tick) {
        return output_of([&] {
            set_tick(tick);
            std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        });
    };
    const char *lost = "No answer from the front panel";
    std::string out = at(1000 + UIP_RX_TIMEOUT_START - 300);
    EXPECT_EQ(out.find(lost), std::string::npos) << out;
    out = at(1000 + UIP_RX_TIMEOUT_START + 300);
    EXPECT_NE(out.find(lost), std::string::npos) << out;
}

TEST_F(UipTask, TheMenuByteHoldsTransmissionUntilTheNextFrame) {
    take_startup_records();
    ASSERT_TRUE(panel.pty.write(std::string(1, static_cast<char>(fp::MENU))));
    ASSERT_TRUE(eventually([] {
        uip_link_lock();
        BOOL paused = uip_control[0]._remote_menu_timer > 0;
        uip_link_unlock();
        return paused;
    }));
    uip_set_version_request(0);
    EXPECT_EQ(panel.next_frame(600), ""); // held
    ASSERT_TRUE(panel.send(fp::message({"Z.b.1"})));
    // The frame ends the pause (at the next beat); the held request goes out.
    advance(1);
    EXPECT_NE(record_starting(">|Z"), "");
}

TEST_F(UipTask, TheGracePeriodEndsAtTheFirstAllGoodCycleOrAfterFiveCycles) {
    take_startup_records();
    // A cycle in which every reported device was fine ends it at the next data event served.
    set_grace_period(0, 5);
    drain(); // the first device cycle starts at once
    EXPECT_TRUE(is_grace_period(0));
    add_grace_fault(0, FALSE);
    uip_data_event(0, UIPDEVT_TICK, __LINE__, nullptr, nullptr, 0);
    EXPECT_TRUE(eventually([] { return !is_grace_period(0); }));
    // A faulty device keeps it for five device cycles, the first included.
    set_grace_period(0, 5);
    drain();
    for (int cycle = 2; cycle <= 5; cycle++) {
        EXPECT_TRUE(is_grace_period(0)) << cycle;
        add_grace_fault(0, TRUE);
        uip_data_event(0, UIPDEVT_TICK, __LINE__, nullptr, nullptr, 0);
        advance(UIP_DEVICE_CYCLE);
        drain();
    }
    EXPECT_FALSE(is_grace_period(0));
}

// A changeover unit silent for 30 s is reported to the changeover as answering no more: neither
// unit counts as ready, and (no detection pins here) the changeover unit counts as absent, not
// as selecting this unit.
TEST_F(UipTaskWithChangeoverUnit, TheChangeoverUnitsSilenceReachesTheChangeover) {
    constexpr BYTE ready = XVR1_LOCAL_LIVE | XVR1_REMOTE_LIVE;
    ASSERT_NE(aco.next_frame(), "");                     // the link is up
    ASSERT_TRUE(aco.send(fp::message({"P.c.1,0,0,0"}))); // side A, A active, both ready
    ASSERT_TRUE(eventually([] { return get_comm_status(1) == TRUE; }));
    EXPECT_EQ(XoverPortData1 & ready, ready);
    advance(UIP_RX_TIMEOUT + 1);
    EXPECT_TRUE(eventually([] { return get_comm_status(1) == FALSE; }));
    EXPECT_EQ(XoverPortData1 & ready, 0);
    EXPECT_FALSE(XoverPortData1 & XVR1_TRUE);
    EXPECT_TRUE(XoverPortData2 & XVR2_FALSE);
    EXPECT_FALSE(XoverPortData2 & XVR2_LOCAL_ACTIVE);
}

// The unit record to the changeover unit ("P.b", bit 8 for not ready) follows the ready bit:
// a change goes out at the next beat, not with the 10 s cycle; and a unit gone backup on the
// changeover unit's silence reports itself not ready until it hears the unit again.
TEST_F(UipTaskWithChangeoverUnit, TheReadyRecordFollowsTheReadyBitAndTheLossOfContact) {
    // Answers the changeover unit's link until a unit record comes: its number, -1 for none.
    auto unit_record = [&](int tries = 25) {
        for (int i = 0; i < tries; i++) {
            std::string r = aco.next_frame(400);
            if (r.empty()) {
                advance(UIP_TASK_PEND_TIMEOUT);
                continue;
            }
            aco.ack();
            if (r.rfind(">|P.b.", 0) == 0)
                return std::stoi(r.substr(6));
        }
        return -1;
    };
    xover_toggle_enable(XOVER_TF_ACTIVE, TRUE);
    std::string up = aco.next_frame(); // the link is up
    ASSERT_NE(up, "");
    ASSERT_TRUE(aco.ack());
    ASSERT_TRUE(aco.send(fp::message({"P.c.1,0,0,0"}))); // side A, A active, both ready
    ASSERT_TRUE(eventually([] { return get_comm_status(1) == TRUE; }));
    int first = unit_record();
    ASSERT_GE(first, 0);
    EXPECT_EQ(first & 8, 0);

    // A record a change: the tries of a beat each stay inside the 10 s cycle.
    struct Step {
        const char *what;
        std::function<void()> change;
        int not_ready;
    } steps[] = {
        {"network check fails", [] { xover_toggle_enable(XOVER_TF_NETCHECK, FALSE); }, 8},
        {"network check passes", [] { xover_toggle_enable(XOVER_TF_NETCHECK, TRUE); }, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        int record = unit_record();
        for (int n = 0; n < 4 && record >= 0 && (record & 8) != step.not_ready; n++)
            record = unit_record(); // records built before the change
        ASSERT_GE(record, 0);
        EXPECT_EQ(record & 8, step.not_ready);
    }

    // Silent for 30 s, the unit gone backup: not ready, though its own bit says ready.
    xover_active_status = XAS_INACTIVE;
    advance(UIP_RX_TIMEOUT + 1);
    ASSERT_TRUE(eventually([] { return get_comm_status(1) == FALSE; }));
    int record = unit_record();
    for (int n = 0; n < 4 && record >= 0 && !(record & 8); n++)
        record = unit_record(); // records built before the loss was reported
    ASSERT_GE(record, 0);
    EXPECT_EQ(record & 8, 8);
    EXPECT_TRUE(xover_report_ready());

    // Heard again: ready at once.
    ASSERT_TRUE(aco.send(fp::message({"P.c.2,0,0,0"}))); // side A, B active, both ready
    ASSERT_TRUE(eventually([] { return get_comm_status(1) == TRUE; }));
    record = unit_record();
    for (int n = 0; n < 4 && record >= 0 && (record & 8); n++)
        record = unit_record();
    ASSERT_GE(record, 0);
    EXPECT_EQ(record & 8, 0);
}

// The link's first re-initialisation, a second after its task starts, keeps what the unit
// reported before: the router's port is listed.
TEST_F(UipTaskReportedBeforeStart, APortRegisteredBeforeTheLinkStartsIsListed) {
    EXPECT_NE(record_starting("<|A.a.RTR", 64), "");
}

// The panel's start notice re-initialises the link while a registration waits for the task
// (the unit awaits the answer to a record): the registration is still listed afterwards.
TEST_F(UipTask, APortRegistrationWaitingWhileThePanelRestartsIsListed) {
    take_startup_records();
    uip_set_version_request(0);
    ASSERT_EQ(start(panel.next_frame(), 7), ">|Z.c.1"); // left unanswered
    register_router_port("RTR");
    EXPECT_EQ(uip_data_event_queue_length(0), 1);
    ASSERT_TRUE(panel.send(fp::message({"G.a.0"})));
    // Every record is sent again, then the registration is served.
    EXPECT_NE(record_starting("<|A.a.\xFFZEB"), "");
    EXPECT_NE(record_starting("<|A.a.RTR", 64), "");
}

// The manufacturing file read at the panel's first contact goes out as one record of its
// three rows, and the file is deleted.
TEST_F(UipTask, TheManufacturingFileGoesToThePanelAsItsRows) {
    take_startup_records();
    fileuser_folders_init();
    char file[FOLDER_MAX];
    fileuser_path_translate_full(file, sizeof file, "UIPMFRINFO.TXT");
    std::ofstream(file) << "8KPN1234\r\n20190812\r\n77\r\n";
    ASSERT_TRUE(panel.send(fp::message({"Z.b.1"})));
    const char rows[] = "<|X.a.2\0.b.8KPN1234\0.a.3\0.b.20190812\0.a.4\0.b.77";
    EXPECT_EQ(record_starting("<|X", 48), std::string(rows, sizeof rows));
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
