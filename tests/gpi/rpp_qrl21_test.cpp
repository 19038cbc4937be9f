// Line-21 decoders: the model's decoders named by router outputs, its requests and reports, and
// the reader's link on a pty (a silent decoder's polls and fillers) and its request windows.
#include "gpi/gpi_env.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "comm/commvar.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/msgstore.h"
#include "exec/startup.h"
#include "gpi/line21/qrl21.h"
#include "peers/fake_peer.h"
#include "router/lists.h"
#include "router/xpt.h"
#include "support/pty.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {
namespace {

constexpr LPORT LINE = 5;

class Qrl21 : public GpiEnv {
protected:
    void SetUp() override {
        GpiEnv::SetUp();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        qrl21_init();
    }
    void TearDown() override {
        // A line task's last events and writes were made under these locks: taking them (the
        // model's start takes every port's) orders them before the tables' end at exit.
        { std::lock_guard<std::mutex> hold(router_calls_mutex); }
        qrl21_init();
        GpiEnv::TearDown();
    }
    // The router whose outputs name the line's decoders: a line is set up for a router that
    // exists, as the device set-up does.
    MEMIDX line_router() { return router("L21"); }
    // The line without a serial device behind it (no task): the model's tables only.
    WORD line() {
        qrl21_setup(LINE, 0, 0, 0, 0, "", RM_QRL21, line_router(), TRUE);
        return qrl21_port_by_logical_port[LINE];
    }
    // The line's task runs on its own clock once the set-up wait is over; the path its serial
    // device is opened at, under the test's root.
    std::string task_line_path() {
        tick_clock_hook = nullptr;
        main_task_thread = 0;
        gpiport_setup_wait_end();
        char path[512];
        EXPECT_TRUE(comasync_port_path(LINE, path, sizeof path));
        return path;
    }
    std::string test_root() { return getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : ""; }
    // A pseudo-terminal standing where the line's task opens its device.
    bool task_line_pty(PtyPair *pty) {
        std::string path = task_line_path(), root = test_root();
        return pty->open_at(root, path.substr(root.size()));
    }
    // The line made, its task on a pseudo-terminal (*pty), and destroyed outputs told to it as the
    // GPI binding tells them; its table index in *idx.
    void line_with_task(PtyPair *pty, WORD *idx) {
        router_hooks.gpi_output_destroy = qrl21_output_destroy;
        ASSERT_TRUE(task_line_pty(pty));
        *idx = line();
        ASSERT_LT(*idx, MAX_QRL21_PORT);
    }
    // The line removed, and its task given time to end after the removal it ran: TRUE once the
    // line is gone from the table.
    bool line_removed() {
        qrl21_remove(LINE, line_router(), TRUE);
        for (int i = 0; i < 200 && qrl21_port_by_logical_port[LINE] != 0xFFFF; i++)
            usleep(10000);
        bool gone = qrl21_port_by_logical_port[LINE] == 0xFFFF;
        usleep(100000);
        return gone;
    }
    // A decoder's report once it has what want says (bounded, generously for a loaded machine).
    std::string report_when(DWORD id, const std::string &want) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((got = report(id, 0x80, 4, 1)) != want && std::chrono::steady_clock::now() < end)
            usleep(10000);
        return got;
    }
    WORD decoder(const char *name) {
        return qrl21_device_setup_execute(LINE, router("L21"), output(router("L21"), name));
    }
    std::string report(DWORD id, DWORD location, DWORD length, WORD format) {
        char text[64];
        strcpy(text, "untouched");
        qrl21_status_report(LINE, id, text, sizeof text, location, length, format);
        return text;
    }
};

TEST_F(Qrl21, DecodersAreNamedByTheirId) {
    WORD idx = line();
    ASSERT_LT(idx, MAX_QRL21_PORT);
    EXPECT_EQ(decoder("17"), 0);
    EXPECT_EQ(qrl21_slot_of(idx, 17), 0);
    EXPECT_EQ(qrl21_id_of(idx, 0), 17);
    for (const char *bad : {"0", "129", "abc"})
        EXPECT_EQ(decoder(bad), MAX_QRL21_DEVC_PER_PORT) << bad;
    EXPECT_TRUE(ln21_port_ctrl[idx].device_active[0]);
    EXPECT_EQ(ln21_port_ctrl[idx].address, 17);
}

TEST_F(Qrl21, ReportsShareRequestsAndAnswerOnceRead) {
    WORD idx = line();
    decoder("17");
    EXPECT_EQ(report(17, 0x80, 4, 2), ""); // nothing read yet
    EXPECT_EQ(report(17, 0x80, 4, 2), "");
    EXPECT_EQ(report(17, 0x80, 5, 2), "");
    EXPECT_EQ(report(18, 0x80, 4, 2), "untouched"); // no such decoder
    const BYTE name[16] = {'A', 'B', 'C', 'D'};
    ln21_store_message(&ln21_device_ctrl[idx][0], 0x80, 16, FALSE, name);
    EXPECT_EQ(report(17, 0x80, 2, 1), "4142"); // 'X'
    EXPECT_EQ(report(17, 0x80, 2, 0), "065066");
    EXPECT_EQ(report(17, 0x80, 2, 2), "065066"); // 'S' answers in decimal
    // Requests: the two ranges asked for (and the two above), each once; they take turns.
    RPP_PORT_CTRL &p = ln21_port_ctrl[idx];
    ln21_device_ctrl[idx][0].input_state[IG_DHT] = LN21RDR_DEVICE_TYPE;
    qrl21_request_check(LINE);
    EXPECT_EQ(p.mt_address, 0x80u);
    EXPECT_EQ(p.mt_mode, MM_RD);
    // Deleting the output frees the slot, the lookup and the requests.
    qrl21_device_remove_execute(LINE, output(router("L21"), "17"));
    EXPECT_EQ(qrl21_slot_of(idx, 17), MAX_QRL21_DEVC_PER_PORT);
    EXPECT_EQ(report(17, 0x80, 4, 2), "untouched");
    EXPECT_EQ(decoder("9"), 0);
}

// Two reports of one range share a request, which takes its turn with the others; the output's
// deletion takes the decoder's requests with it.
TEST_F(Qrl21, OneRangeIsOneRequestAndGoesWithItsDecoder) {
    WORD idx = line();
    decoder("17");
    RPP_PORT_CTRL &p = ln21_port_ctrl[idx];
    ln21_device_ctrl[idx][0].input_state[IG_DHT] = LN21RDR_DEVICE_TYPE;
    report(17, 0x80, 4, 0);
    report(17, 0x80, 4, 1);
    report(17, 0x2C, 1, 0);
    std::vector<DWORD> read;
    for (int turn = 0; turn < 3; turn++) {
        qrl21_request_check(LINE);
        read.push_back(p.mt_address);
        p.mt_mode = MM_NOP; // the read ends
    }
    EXPECT_EQ(read, (std::vector<DWORD>{0x80, 0x2C, 0x80}));
    qrl21_device_remove_execute(LINE, output(router("L21"), "17"));
    EXPECT_EQ(decoder("17"), 0);
    p.mt_address = 0;
    qrl21_request_check(LINE);
    EXPECT_EQ(p.mt_mode, MM_NOP);
    EXPECT_EQ(p.mt_address, 0u);
}

// Records and expressions beyond the model's limits are refused with a warning and change
// nothing: a 17th decoder, a 129th request, a decoder slot above 15 in an output's info words,
// a logical port above 12, a fifth line and a report for a port without a decoder line.
TEST_F(Qrl21, BeyondTheLimitsIsRefusedWithAWarning) {
    WORD idx = line();
    for (int id = 1; id <= 16; id++)
        ASSERT_LT(decoder(std::to_string(id).c_str()), MAX_QRL21_DEVC_PER_PORT) << id;
    forget_output();
    EXPECT_EQ(decoder("17"), MAX_QRL21_DEVC_PER_PORT);
    for (WORD location = 0; location < MAX_QRL21_MREQ_PER_PORT + 1; location++)
        report(1, location, 1, 0);
    MEMIDX other = output(router("L21"), "spare");
    router_output_info_set(other, 0, 1);
    router_output_info_set(other, 1, 20);
    qrl21_device_remove_execute(LINE, other);
    EXPECT_EQ(qrl21_setup(13, 0, 0, 0, 0, "", RM_QRL21, 2, TRUE), FALSE);
    for (LPORT lp = 0; lp < 4; lp++)
        qrl21_setup(lp, 0, 0, 0, 0, "", RM_QRL21, router(("L21-" + std::to_string(lp)).c_str()),
                    TRUE);
    EXPECT_EQ(qrl21_port_by_logical_port[3], 0xFFFF);
    char text[16] = "untouched";
    qrl21_status_report(3, 1, text, sizeof text, 0x80, 4, 0);
    EXPECT_STREQ(text, "untouched");
    // Each refusal reported once (the lines may carry a carriage return).
    std::vector<std::string> said = reports();
    for (const char *warning :
         {"WARNING Too many devices", "WARNING Too many requests",
          "WARNING QRL21: decoder slot out of range", "WARNING QRL21: logical port out of range",
          "WARNING Too many qrl21 ports defined",
          "WARNING QRL21: status report for a port without a decoder line"})
        EXPECT_EQ(
            std::count_if(said.begin(), said.end(),
                          [warning](const std::string &r) { return r.rfind(warning, 0) == 0; }),
            1)
            << warning;

    EXPECT_EQ(qrl21_slot_of(idx, 16), 15);
    EXPECT_EQ(qrl21_slot_of(idx, 17), MAX_QRL21_DEVC_PER_PORT);
}

TEST_F(Qrl21, RequestWindowsOfTheReader) {
    WORD idx = line();
    decoder("5");
    RPP_PORT_CTRL &p = ln21_port_ctrl[idx];
    EXPECT_TRUE(ln21rdr_read_memory_data(LINE, 5, 0x2E, 18));
    EXPECT_EQ(p.current_msg_no, 7);
    EXPECT_EQ(p.req_msg_end_no, 8);
    EXPECT_FALSE(ln21rdr_read_memory_data(LINE, 5, 0x2E, 8));
    EXPECT_FALSE(ln21rdr_read_memory_data(LINE, 5, 0x40, 0x10));
    EXPECT_FALSE(ln21rdr_read_memory_data(LINE, 6, 0x00, 1)); // no such decoder
    EXPECT_TRUE(ln21rdr_read_memory_data(LINE, 5, 0x1000, 0x40));
    EXPECT_EQ(p.current_msg_no, 14);
    EXPECT_EQ(p.mt_address, 0x1000u);
    EXPECT_EQ(p.req_msg_end_no, 15);
}

// A decoder of id 5 that never answers: QIC 05, fifteen fillers, the same again, then it is
// offline, and the polls go on while it stays silent.
TEST_F(Qrl21, ASilentDecoderIsPolledWithFillersThenOffline) {
    PtyPair line_pty;
    ASSERT_TRUE(task_line_pty(&line_pty));
    WORD idx = line();
    ASSERT_LT(idx, MAX_QRL21_PORT);
    decoder("5");
    std::string cycle = std::string("\xF2\x05", 2) + std::string(15, '\xFF');
    std::string got = line_pty.read(3 * cycle.size() + 2, 5000);
    size_t at = got.find('\xF2');
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(got.substr(at, 2 * cycle.size() + 2), cycle + cycle + "\xF2\x05") << got.size();
    EXPECT_TRUE(line_removed());
}

// A decoder line runs at the decoders' format unless its serial port has a format of its own,
// which then wins and is published in the port's format variable.
TEST_F(Qrl21, TheSerialPortsOwnFormatWinsAndIsPublished) {
    ASSERT_TRUE(variable_init());
    PtyPair line_pty;
    ASSERT_TRUE(task_line_pty(&line_pty));
    struct Case {
        const char *setting, *format;
    } cases[] = {{nullptr, "38400/8/e/1"}, {"5,9600/8/n/1", "9600/8/n/1"}};
    for (const Case &c : cases) {
        if (c.setting)
            comm_variable_hdlr(SV_COMM_FORMAT, c.setting);
        ASSERT_LT(line(), MAX_QRL21_PORT);
        EXPECT_STREQ(comm_async_format[LINE], c.format);
        char published[32] = "";
        get_variable(NULL_HASH_HDL, 2, "_READVAR_COMM5_FORMAT", published, sizeof published);
        EXPECT_STREQ(published, c.setting ? c.format : "") << c.format;
        ASSERT_TRUE(line_removed());
    }
}

// A decoder of the fake bus in line-21 mode: a report's range is read from the decoder and
// later reports answer its bytes.
TEST_F(Qrl21, AReportedRangeIsReadFromTheDecoder) {
    // The line's bytes at about the pace of 38400 baud, which the read time-out counts in.
    serial_tx_delay = 260;
    std::string path = task_line_path(), root = test_root();
    ASSERT_FALSE(HasFailure());
    FakePeer bus(ZEB_FAKE_RPP_BUS, {"pty", path, "ln21", "9=ABCD"}, root + "/ln21.log");
    ASSERT_TRUE(bus.ready());
    WORD idx = line();
    ASSERT_LT(idx, MAX_QRL21_PORT);
    decoder("9");
    EXPECT_EQ(report(9, 0x80, 4, 1), "");
    std::string got = report_when(9, "41424344");
    bus.count("");
    EXPECT_EQ(got, "41424344") << bus.seen;
    EXPECT_FALSE(said("SOFTWARE:"));
    line_removed();
}

// Two decoders of the fake bus read while one of them is deleted and made again, and the line
// itself deleted and made again: every round the decoders' names are read anew.
TEST_F(Qrl21, DecodersAndTheLineDeletedAndMadeAgainWhileReadsFlow) {
    serial_tx_delay = 260;
    std::string path = task_line_path(), root = test_root();
    ASSERT_FALSE(HasFailure());
    FakePeer bus(ZEB_FAKE_RPP_BUS, {"pty", path, "ln21", "9=ABCD,10=WXYZ"}, root + "/ln21.log");
    ASSERT_TRUE(bus.ready());
    for (int round = 0; round < 3; round++) {
        ASSERT_LT(line(), MAX_QRL21_PORT) << round;
        decoder("9");
        decoder("10");
        EXPECT_EQ(report_when(9, "41424344"), "41424344") << round << bus.seen;
        for (int again = 0; again < 3; again++) {
            qrl21_device_remove_execute(LINE, output(router("L21"), "10"));
            EXPECT_EQ(report(10, 0x80, 4, 1), "untouched");
            usleep(20000);
            EXPECT_EQ(decoder("10"), 1) << round << " " << again;
            EXPECT_EQ(report_when(10, "5758595A"), "5758595A") << round << " " << again;
        }
        ASSERT_TRUE(line_removed()) << round;
    }
}

// An output holding a decoder slot destroyed by a record, and another record made at its index:
// the line's task gives the slot back (the id reports nothing), the record at the index is left
// alone or set up as a decoder of its own, and the output made again is a fresh decoder.
TEST_F(Qrl21, ADestroyedOutputGivesItsSlotBackAndLeavesTheRecordAtItsIndexAlone) {
    PtyPair line_pty;
    WORD idx = MAX_QRL21_PORT;
    ASSERT_NO_FATAL_FAILURE(line_with_task(&line_pty, &idx));
    const MEMIDX l21 = line_router();
    struct Row {
        const char *what, *router, *taker;
        WORD taker_slot; // the slot the taker gets as a decoder; none for another router's
    } rows[] = {
        {"another router's output", "OTHER", "TAKER", MAX_QRL21_DEVC_PER_PORT},
        {"a decoder of the same line", "L21", "23", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const MEMIDX old = output(l21, "5");
        ASSERT_EQ(qrl21_device_setup_execute(LINE, l21, old), 0);
        const BYTE name[16] = {'A', 'B', 'C', 'D'};
        ln21_store_message(&ln21_device_ctrl[idx][0], 0x80, 16, FALSE, name);
        ASSERT_EQ(report(5, 0x80, 4, 1), "41424344");
        router_output_destroy(l21, old);
        for (int i = 0; i < 500 && qrl21_slot_of(idx, 5) != MAX_QRL21_DEVC_PER_PORT; i++)
            usleep(10000);
        EXPECT_EQ(qrl21_slot_of(idx, 5), MAX_QRL21_DEVC_PER_PORT);
        EXPECT_EQ(report(5, 0x80, 4, 1), "untouched");
        const MEMIDX router_of_taker = router(row.router);
        const MEMIDX taker = output(router_of_taker, row.taker);
        ASSERT_EQ(taker, old) << "the freed place is given out first";
        // Only the line's router's outputs are offered to the line.
        if (row.taker_slot != MAX_QRL21_DEVC_PER_PORT) {
            EXPECT_EQ(qrl21_device_setup_execute(LINE, router_of_taker, taker), row.taker_slot);
        }
        WORD attached = 0, slot = 0;
        router_output_info_get(taker, 0, &attached);
        router_output_info_get(taker, 1, &slot);
        if (row.taker_slot == MAX_QRL21_DEVC_PER_PORT) {
            EXPECT_EQ(attached, 0);
        } else {
            EXPECT_EQ(slot, row.taker_slot);
        }
        // Made again: a decoder like any new one, on the next free slot.
        const MEMIDX again = output(l21, "5");
        const WORD fresh = row.taker_slot == 0 ? 1 : 0;
        EXPECT_EQ(qrl21_device_setup_execute(LINE, l21, again), fresh);
        EXPECT_EQ(qrl21_slot_of(idx, 5), fresh);
        EXPECT_EQ(report(5, 0x80, 4, 1), "");
        // Both destroyed: every slot comes back.
        router_output_destroy(router_of_taker, taker);
        router_output_destroy(l21, again);
        for (int i = 0; i < 500 && (qrl21_slot_of(idx, 5) != MAX_QRL21_DEVC_PER_PORT ||
                                    qrl21_slot_of(idx, 23) != MAX_QRL21_DEVC_PER_PORT);
             i++)
            usleep(10000);
        EXPECT_EQ(qrl21_slot_of(idx, 5), MAX_QRL21_DEVC_PER_PORT);
        EXPECT_EQ(qrl21_slot_of(idx, 23), MAX_QRL21_DEVC_PER_PORT);
    }
    EXPECT_FALSE(said("SOFTWARE:"));
    line_removed();
}

// The message store refusing every message, as a full message pool refuses one; the store's own
// given back at the end.
struct FullMessagePool {
    decltype(exec_msg_store.after) own = exec_msg_store.after;
    FullMessagePool() {
        exec_msg_store.after = [](WORD, const void *, WORD, WORD, WORD *, WORD *, const char *,
                                  int) -> BOOL { return FALSE; };
    }
    ~FullMessagePool() { exec_msg_store.after = own; }
};

// A decoder's set-up the line's task could not be sent is reported and its output offered again
// at its next use, when it is set up; a destroyed decoder's release that could not be sent is
// reported.
TEST_F(Qrl21, ADecoderMessageAFullPoolRefusesIsReportedAndTheSetUpOfferedAgain) {
    PtyPair line_pty;
    WORD idx = MAX_QRL21_PORT;
    ASSERT_NO_FATAL_FAILURE(line_with_task(&line_pty, &idx));
    const MEMIDX l21 = line_router();
    router_register(get_physical_port(RM_QRL21, LINE), l21, TRUE, qrl21_init_fnc);
    MEMIDX five = NULL_MEMIDX;
    {
        FullMessagePool full;
        five = output(l21, "5");
    }
    EXPECT_TRUE(said("QRL21: line on port 5: a decoder's set-up waits for its output's next use"));
    EXPECT_EQ(qrl21_slot_of(idx, 5), MAX_QRL21_DEVC_PER_PORT);
    EXPECT_EQ(output(l21, "5"), five) << "its next use";
    for (int i = 0; i < 500 && qrl21_slot_of(idx, 5) == MAX_QRL21_DEVC_PER_PORT; i++)
        usleep(10000);
    EXPECT_EQ(qrl21_slot_of(idx, 5), 0);
    {
        FullMessagePool full;
        router_output_destroy(l21, five);
    }
    EXPECT_TRUE(said("QRL21: line on port 5: a destroyed decoder's slot stays taken until the "
                     "line is removed"));
    EXPECT_FALSE(said("SOFTWARE:"));
    line_removed();
}

// A line's removal is never lost: with the message pool full its task still removes it, and a
// line without a task (its serial device did not open) is removed at once; either can be set up
// again.
TEST_F(Qrl21, ALineRemovedWithoutAMessageToItsTaskIsStillRemoved) {
    struct Row {
        const char *what;
        bool task;
    } rows[] = {{"the message pool full", true}, {"no task", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        PtyPair line_pty;
        if (row.task) {
            ASSERT_TRUE(task_line_pty(&line_pty));
        }
        ASSERT_LT(line(), MAX_QRL21_PORT);
        ASSERT_EQ(qrl21_port_by_logical_port[LINE] != 0xFFFF, true);
        {
            FullMessagePool full;
            EXPECT_TRUE(line_removed());
        }
        EXPECT_LT(line(), MAX_QRL21_PORT) << "set up again";
        EXPECT_TRUE(line_removed());
    }
    EXPECT_FALSE(said("SOFTWARE:"));
}

// A line removed while its task still holds a decoder's set-up (the task waits for the unit's
// start, so both messages wait): the router's next device is set up at once and clears the words,
// and the set-up the task then works off writes no "attached" and slot over the next device's.
TEST_F(Qrl21, ASetUpQueuedBeforeItsLineWasRemovedLeavesTheWordsToTheNextDevice) {
    tick_clock_hook = nullptr;
    main_task_thread = 0;
    char path[512];
    ASSERT_TRUE(comasync_port_path(LINE, path, sizeof path));
    const std::string root = test_root();
    PtyPair line_pty;
    ASSERT_TRUE(line_pty.open_at(root, std::string(path).substr(root.size())));
    ASSERT_LT(line(), MAX_QRL21_PORT);
    const MEMIDX l21 = line_router();
    const PPORT port = get_physical_port(RM_QRL21, LINE);
    router_register(port, l21, TRUE, qrl21_init_fnc);
    const MEMIDX five = output(l21, "5");
    qrl21_remove(LINE, l21, TRUE);
    router_register(port, l21, FALSE, nullptr);
    // The next device's set-up on the router clears its words.
    router_output_info_set(five, 0, 0);
    router_output_info_set(five, 1, 0);
    gpiport_setup_wait_end();
    for (int i = 0; i < 500 && qrl21_port_by_logical_port[LINE] != 0xFFFF; i++)
        usleep(10000);
    ASSERT_EQ(qrl21_port_by_logical_port[LINE], 0xFFFF) << "the line removed by its task";
    WORD attached = 0, slot = 0;
    router_output_info_get(five, 0, &attached);
    router_output_info_get(five, 1, &slot);
    EXPECT_EQ(attached, 0);
    EXPECT_EQ(slot, 0);
    EXPECT_FALSE(said("SOFTWARE:"));
}

} // namespace
} // namespace zeb_test
