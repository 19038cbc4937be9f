// Record series, queries and live reports of the web API: "CR" requests served from memory and
// from the store through the external interface port's executors (run here in the test's
// thread, which is the buffer task's), the reply queue's framing, whole records, a closed
// connection's queue; "QR" and live status-device reports to real websocket clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgfile.h"
#include "comm/devsetup.h"
#include "console/extport.h"
#include "core/settings.h"
#include "log/debugflags.h"
#include "memory/atoms.h"
#include "memory/sdvalloc.h"
#include "net/net.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/record.h"
#include "statdev/statdev.h"
#include "support/xover_env.h"
#include "web/api/wapi_console.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_rpdb.h"
#include "web/websocket_env.h"

using namespace zeb_test;

namespace {

const std::string Z(1, '\0');

// What the reply queue sent, per connection.
std::vector<std::string> sent[MAX_WEBSOCKET];

COMERR capture(WORD slot, const BYTE *message, WORD length, WORD, BOOL, int) {
    sent[slot].emplace_back(reinterpret_cast<const char *>(message), length);
    return COMERR_OK;
}

// "WE" NUL, the series header of count and total, "00" NUL "CM" NUL.
std::string series_head(int count, int total) {
    char h[16];
    snprintf(h, sizeof h, "04,%04x,%04x", count, total);
    return "WE" + Z + h + Z + "00" + Z + "CM" + Z;
}

std::string empty_reply(const std::string &code) {
    return series_head(0, 0) + code + Z + "\x03";
}

class WapiConsole : public WsEnv {
protected:
    void SetUp() override {
        WsEnv::SetUp();
        names_init();
        ExtPortInit();
        sdvalloc_record_size_set(sizeof(STATUS_DEVICE));
        sdvalloc_init();
        statdev_names_init();
        statdev_port_register_init();
        my_interface_no = 0;
        for (auto &s : sent)
            s.clear();
        wcm_from_mem = TRUE;
        xover_make(TRUE);
    }
    void TearDown() override {
        wcm_from_mem = TRUE;
        xover_make(TRUE);
        debug_flag[0x5B] = FALSE;
    }
    // In process: the slot opened by hand and the queue's sends captured.
    static void in_process() {
        open_slot(0, "Admin.0123456789abcdef");
        open_slot(1, "Admin.0123456789abcdef");
        wapi_install(capture);
    }
    static WORD receive(const std::string &request, WORD slot = 0) {
        return wapi_event_receive(slot, reinterpret_cast<const BYTE *>(request.data()),
                                  static_cast<WORD>(request.size()), FALSE);
    }
    static std::string cr(const std::string &code, const std::string &user = "Admin") {
        return "CR" + user + Z + "T" + Z + "001" + code + Z;
    }
    // The buffer task's turns at the port's two request rings until both are empty.
    static void serve_requests() {
        while (extport_cfg_request(0, TRUE) || extport_cfg_request(1, TRUE)) {
        }
    }
    static std::vector<std::string> drain(WORD slot) {
        while (wapi_console_message_reply_queue_get(slot, TRUE)) {
        }
        std::vector<std::string> got = sent[slot];
        sent[slot].clear();
        return got;
    }
    // A status device with that name, address key and expression text.
    static SDVIDX make_device(const char *name, const char *address, const std::string &text) {
        SDVIDX port = sdvalloc_port_create(name, 0, 0, 16, TRUE);
        EXPECT_NE(port, NULL_SDVIDX);
        SDVIDX index = sdvalloc_device_create(port);
        EXPECT_NE(index, NULL_SDVIDX);
        statdev_clear(index);
        {
            statdev_lockw sdv(index);
            sdv->type = SD_KOQ_KLDK2FRM;
            snprintf(sdv->text[0], STATDEV_TEXT_SIZE, "%s", text.c_str());
        }
        EXPECT_TRUE(saddr_insert(address, index));
        EXPECT_TRUE(sname_insert(name, index));
        return index;
    }
    static void set_result(SDVIDX index, const std::string &text) {
        statdev_lockw sdv(index);
        snprintf(sdv->text[1], STATDEV_TEXT_SIZE, "%s", text.c_str());
    }
};

} // namespace

// A type with nothing to send gives exactly one empty reply naming the type; one of no known
// type gives it without the code.
TEST_F(WapiConsole, EmptySeriesReplyNamesItsType) {
    in_process();
    wapi_console_message_reply_queue_put(0, MSGTYPE_TA, 0, 0, nullptr, 0, FALSE);
    wapi_console_message_reply_queue_put(0, NUM_MSGTYPE, 0, 0, nullptr, 0, FALSE);
    std::vector<std::string> got = drain(0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "WE" + Z + "04,0000,0000" + Z + "00" + Z + "CM" + Z + "TA" + Z + "\x03");
    EXPECT_EQ(got[1], "WE" + Z + "04,0000,0000" + Z + "00" + Z + "CM" + Z + "\x03");
}

// What the queue cannot hold whole it refuses with a warning and keeps the rest: a record too
// long for one reply, a reply beyond the pool's 16384 elements.
TEST_F(WapiConsole, QueueRefusesWhatItCannotHoldWhole) {
    in_process();
    std::string fits(WAPI_REPLY_ELEMENT_MAX, 'r');
    fits[2] = 1; // total 1
    std::string too_long = fits + "r";
    std::string out = output_of([&] {
        wapi_console_message_reply_queue_put(0, MSGTYPE_SC, 0, 1,
                                             reinterpret_cast<const BYTE *>(too_long.data()),
                                             static_cast<WORD>(too_long.size()), FALSE);
    });
    EXPECT_NE(out.find("record too long for one reply"), std::string::npos) << out;
    EXPECT_EQ(wapi_console_message_reply_queue_length(0), 0);
    out = output_of([&] {
        for (int i = 0; i < 16384 + 1; i++)
            wapi_console_message_reply_queue_put(i % 2, MSGTYPE_SC, 0, 1,
                                                 reinterpret_cast<const BYTE *>(fits.data()),
                                                 static_cast<WORD>(fits.size()), FALSE);
    });
    EXPECT_NE(out.find("WAPI reply queue full, reply dropped"), std::string::npos);
    EXPECT_EQ(wapi_console_message_reply_queue_length(0) +
                  wapi_console_message_reply_queue_length(1),
              16384);
    ASSERT_TRUE(wapi_console_message_reply_queue_get(0, TRUE));
    EXPECT_EQ(sent[0].back().size(), WAPI_REPLY_SIZE);
    wapi_console_message_reply_queue_clear(1);
    wapi_console_message_reply_queue_put(1, MSGTYPE_SC, 0, 1,
                                         reinterpret_cast<const BYTE *>(fits.data()),
                                         static_cast<WORD>(fits.size()), FALSE);
    EXPECT_EQ(wapi_console_message_reply_queue_length(1), 1);
}

// The buffer task queues while the websocket task sends and closes: every reply is sent once or
// dropped with its connection, and the pool ends whole.
TEST_F(WapiConsole, ProducerAndConsumerTasksShareTheQueue) {
    in_process();
    std::atomic<bool> stop{false};
    const std::string record = std::string("\0\0\1\0", 4) + "SCx" + Z + "y" + Z + "\x03";
    std::thread producer([&] {
        for (int i = 0; i < 20000 && !stop; i++) {
            BYTE tag = static_cast<BYTE>(i % 2);
            wapi_console_extport_reply_put(tag, MSGTYPE_SC, 0, 1,
                                           reinterpret_cast<const BYTE *>(record.data()),
                                           static_cast<WORD>(record.size()), FALSE);
        }
    });
    for (int i = 0; i < 20000; i++) {
        wapi_console_message_reply_queue_get(0, TRUE);
        wapi_console_message_reply_queue_get(1, TRUE);
        if (i % 1000 == 999)
            wapi_console_message_reply_queue_clear(1);
    }
    stop = true;
    producer.join();
    drain(0);
    wapi_console_message_reply_queue_clear(1);
    EXPECT_EQ(wapi_console_message_reply_queue_length(0), 0);
    for (const std::string &m : sent[0])
        EXPECT_EQ(m, series_head(1, 1) + "SCx" + Z + "y" + Z + "\x03");
    // Slot 1's generation moved on: its tag 1 replies are dropped, the pool still gives 16384.
    std::string fits(WAPI_REPLY_ELEMENT_MAX, 'r');
    std::string out = output_of([&] {
        for (int i = 0; i < 16384; i++)
            wapi_console_message_reply_queue_put(0, MSGTYPE_SC, 0, 1,
                                                 reinterpret_cast<const BYTE *>(fits.data()),
                                                 static_cast<WORD>(fits.size()), FALSE);
    });
    EXPECT_EQ(out.find("queue full"), std::string::npos);
    EXPECT_EQ(wapi_console_message_reply_queue_length(0), 16384);
}

// Three status devices from memory give a series numbered 1 to 3 of 3; a record of 320 bytes
// arrives whole with its end mark, every reply within 420 bytes.
TEST_F(WapiConsole, SeriesIsNumberedAndEveryRecordArrivesWhole) {
    in_process();
    // "SC", an address of 17, its NUL, a text of 299 and its NUL: 320 bytes.
    const std::string long_text(299, 'x');
    make_device("CAM1", "00ADDRESS00000001", long_text);
    make_device("CAM2", "00ADDRESS00000002", "B");
    make_device("CAM3", "00ADDRESS00000003", "C");
    EXPECT_EQ(receive(cr("SC") + "\x03"), cr("SC").size());
    serve_requests();
    std::vector<std::string> got = drain(0);
    ASSERT_EQ(got.size(), 3u);
    const std::string record = "SC00ADDRESS00000001" + Z + long_text + Z;
    ASSERT_EQ(record.size(), 320u);
    std::vector<std::string> records;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(got[i].substr(0, 22), series_head(i + 1, 3)) << i;
        EXPECT_LE(got[i].size(), WAPI_REPLY_SIZE);
        EXPECT_EQ(got[i].back(), '\x03');
        records.push_back(got[i].substr(22));
    }
    EXPECT_EQ(records[0], record + "\x03");
    EXPECT_EQ(records[1], "SC00ADDRESS00000002" + Z + "B" + Z + "\x03");
}

// A user who is no administrator gets the series of the types an administrator permitted it
// records of (a display's texts go with the displays) and the pages' own options, and nothing
// of any other type (the private records name every user and its privilege): each such type is
// refused with a warning that names the user and the type, and no reply, whatever else the request
// asks. The administrator gets every series; a connection of the service session id none, whatever
// user it names.
TEST_F(WapiConsole, AUserGetsOnlyTheSeriesOfTypesAnAdministratorPermittedIt) {
    in_process();
    make_device("CAM1", "00CAM1", "A");
    make_user("op", 2, "User");
    make_user("op3", 3, "User");
    open_slot(2, "op.0123456789abcdee");
    open_slot(3, "op3.0123456789abcded");
    snprintf(websocket_service_session_id, sizeof websocket_service_session_id, "svc");
    open_slot(4, "op.svc", true);
    // op: a display permitted by an administrator. op3: a display denied by one, another chosen
    // by itself, which grants nothing.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "SD", MSGTYPE_SD, 0, TRUE, TRUE));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(3, "SD", MSGTYPE_SD, 0, TRUE, FALSE));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(3, "Mine", MSGTYPE_SD, 1, FALSE, TRUE));
    struct Case {
        WORD slot;
        std::string user;
        std::vector<std::string> asked;
        std::vector<std::string> answered; // the types of the replies, in order
    } cases[] = {
        {2, "op", {"SD", "DR", "SC"}, {"SD", "SC"}},
        {2, "op", {"DN", "SN", "OC", "WO", "PI"}, {"WO"}},
        {3, "op3", {"SD", "SC"}, {}},
        {4, "op", {"SD", "DG", "PI"}, {}},
        {0, "Admin", {"PI", "SD", "DR", "SC", "DN"}, {"PI", "SD", "DR", "SC", "DN"}},
    };
    for (const Case &c : cases) {
        std::string request = "CR" + c.user + Z + "T" + Z;
        char count[4];
        snprintf(count, sizeof count, "%03zx", c.asked.size());
        request += count;
        for (const std::string &code : c.asked)
            request += code + Z;
        SCOPED_TRACE(request);
        std::string out = output_of([&] {
            EXPECT_EQ(receive(request + "\x03", c.slot), request.size());
            serve_requests();
        });
        std::vector<std::string> answered;
        for (const std::string &reply : drain(c.slot))
            answered.push_back(reply.substr(22, 2));
        EXPECT_EQ(answered, c.answered) << out;
        for (const std::string &code : c.asked) {
            std::string refusal =
                "Web: " + code + " series refused: no record permission, from " + c.user;
            bool refused =
                std::find(c.answered.begin(), c.answered.end(), code) == c.answered.end();
            EXPECT_EQ(out.find(refusal) != std::string::npos, refused) << code << out;
        }
    }
}

// Where each type's records come from: router outputs and inputs from memory whatever the
// setting; the pool-built types from the store when the setting is off; the pages' own records
// never from the store (the stored private records hold the credential records).
TEST_F(WapiConsole, RecordSourceFollowsTheSetting) {
    in_process();
    struct Case {
        BOOL from_memory;
        const char *code;
        bool stored; // a request for stored records queued
    } cases[] = {
        {FALSE, "DN", false}, {FALSE, "SN", false}, {FALSE, "DR", true},  {FALSE, "SC", true},
        {TRUE, "DR", false},  {TRUE, "SC", false},  {FALSE, "PI", false}, {FALSE, "WO", false},
        {FALSE, "TA", false}, {FALSE, "VC", true},  {FALSE, "GN", false},
    };
    for (const Case &c : cases) {
        wcm_from_mem = c.from_memory;
        receive(cr(c.code) + "\x03");
        EXPECT_EQ(extport_cfg_requests_waiting(), c.stored ? 1 : 0) << c.code;
        serve_requests();
        std::vector<std::string> got = drain(0);
        // An empty pool or store answers once, with the type's code; the pages' records go to
        // their keepers, which answer for themselves.
        bool own = c.code == std::string("PI") || c.code == std::string("WO") ||
                   c.code == std::string("TA");
        if (!own) {
            ASSERT_EQ(got.size(), 1u) << c.code;
            EXPECT_EQ(got[0], empty_reply(c.code)) << c.code;
        }
    }
}

// A connection that closes leaves nothing for the next one on its slot: neither the replies
// still queued nor those of its requests the buffer task had not served yet.
TEST_F(WapiConsole, ClosedConnectionLeavesNothingForTheNext) {
    in_process();
    make_device("CAM1", "00CAM1", "A");
    make_device("CAM2", "00CAM2", "B");
    receive(cr("SC") + "\x03");
    serve_requests();
    ASSERT_EQ(wapi_console_message_reply_queue_length(0), 2);
    ASSERT_TRUE(wapi_console_message_reply_queue_get(0, TRUE)); // half the series sent
    wapi_console_message_reply_queue_clear(0);
    EXPECT_FALSE(wapi_console_message_reply_queue_get(0, TRUE));

    // Requests made, the connection gone before the buffer task serves them.
    wcm_from_mem = FALSE;
    receive(cr("SC") + "\x03");
    wcm_from_mem = TRUE;
    receive(cr("SD") + "\x03");
    receive(cr("SC") + "\x03", 1);
    wapi_console_message_reply_queue_clear(0);
    serve_requests();
    EXPECT_EQ(wapi_console_message_reply_queue_length(0), 0);
    EXPECT_EQ(wapi_console_message_reply_queue_length(1), 2); // the other connection's stay

    // The next connection's own requests are answered.
    receive(cr("SD") + "\x03");
    serve_requests();
    EXPECT_EQ(wapi_console_message_reply_queue_length(0), 2);
}

// The websocket server empties a slot's queue when it closes the connection: the next client on
// the slot gets its own replies first, not those of the client before.
TEST_F(WapiConsole, ServerClosingASlotEmptiesItsQueue) {
    serve();
    std::string admin = admin_session();
    wcm_from_mem = FALSE;
    {
        WsClient first;
        ASSERT_TRUE(first.open("Admin." + admin));
        first.send(ws_frame(OP_TEXT, wapi_message(cr("DR"))));
        ASSERT_TRUE(wait_until([] { return extport_cfg_requests_waiting() == 1; }));
    }
    ASSERT_TRUE(wait_until([] { return occupied() == 0; }));
    WsClient next;
    ASSERT_TRUE(next.open("Admin." + admin));
    serve_requests(); // the closed client's request: its reply is dropped
    next.send(ws_frame(OP_TEXT, wapi_message(cr("DN"))));
    ASSERT_TRUE(wait_until([] { return extport_cfg_request(1, TRUE) != FALSE; }));
    EXPECT_EQ(next.text(), empty_reply("DN"));
}

// "QR" of a status device answers the asking client with the device's report and turns its
// live updates on; one that finds nothing turns them off. A changed device then reaches the
// live client only, as "WE" NUL "00" NUL "CM" NUL and the report.
TEST_F(WapiConsole, QueryAndLiveReports) {
    SDVIDX cam = make_device("CAM1", "00FRM1", "");
    set_result(cam, "On air");
    serve();
    std::string admin = admin_session();
    WsClient live, other;
    ASSERT_TRUE(live.open("Admin." + admin));
    ASSERT_TRUE(other.open("Admin." + admin_session())); // one page per session
    const std::string report = "SR00FRM1" + Z + "On air" + Z + "\x03";
    const std::string query = "QRAdmin" + Z + "SR72FRM1" + Z + "x" + Z;

    live.send(ws_frame(OP_TEXT, wapi_message(query)));
    // The report as the unit network sends it, ETX included, then the message's end mark.
    EXPECT_EQ(live.text(), "WE" + Z + "00" + Z + "CMAdmin" + Z + report + "\x03");
    ASSERT_TRUE(wait_until([] { return websocket_liveenable() != FALSE; }));

    set_result(cam, "");
    wapi_statdev_report_request(cam);
    const std::string blank = "SR00FRM1" + Z + " " + Z + "\x03";
    EXPECT_EQ(live.text(), "WE" + Z + "00" + Z + "CM" + Z + blank + "\x03");
    // The other client's next message is the answer to its own request.
    other.send(ws_frame(OP_TEXT, wapi_message(cr("DN"))));
    ASSERT_TRUE(wait_until([] { return extport_cfg_request(1, TRUE) != FALSE; }));
    EXPECT_EQ(other.text(), empty_reply("DN"));

    // A query that finds nothing: warned, no answer, live updates off.
    std::string out = output_of([&] {
        live.send(ws_frame(OP_TEXT, wapi_message("QRAdmin" + Z + "SR72NONE" + Z + "x" + Z)));
        ASSERT_TRUE(wait_until([] { return websocket_liveenable() == FALSE; }));
    });
    EXPECT_NE(out.find("SR request: status device not found: "), std::string::npos) << out;
    wapi_statdev_report_request(cam);
    live.send(ws_frame(OP_TEXT, wapi_message(cr("DN"))));
    ASSERT_TRUE(wait_until([] { return extport_cfg_request(1, TRUE) != FALSE; }));
    EXPECT_EQ(live.text(), empty_reply("DN"));
}

// On the standby unit, or with "Disable Web SR" on, a query is not answered, leaves the live
// flag as it was, and no live report goes out.
TEST_F(WapiConsole, StandbyAndDisabledSendNothing) {
    SDVIDX cam = make_device("CAM1", "00FRM1", "");
    set_result(cam, "PGM");
    serve();
    std::string admin = admin_session();
    WsClient c;
    ASSERT_TRUE(c.open("Admin." + admin));
    const std::string query = "QRAdmin" + Z + "SR72FRM1" + Z + "x" + Z;
    c.send(ws_frame(OP_TEXT, wapi_message(query)));
    ASSERT_FALSE(c.text().empty());
    ASSERT_TRUE(wait_until([] { return websocket_liveenable() != FALSE; }));
    for (int mode = 0; mode < 2; mode++) {
        xover_make(mode == 0 ? FALSE : TRUE);
        debug_flag[0x5B] = mode == 1;
        c.send(ws_frame(OP_TEXT, wapi_message(query)));
        wapi_statdev_report_request(cam);
        c.send(ws_frame(OP_TEXT, wapi_message(cr("DN"))));
        ASSERT_TRUE(wait_until([] { return extport_cfg_request(1, TRUE) != FALSE; }));
        EXPECT_EQ(c.text(), empty_reply("DN")) << mode;
        EXPECT_TRUE(websocket_liveenable()) << mode;
    }
}

// "QR" of a GPI input of this unit answers with its report and turns live updates on; one of
// another unit's input is not this unit's to answer. A changed input reaches the live client.
TEST_F(WapiConsole, GpiQueryAndLiveReport) {
    serve();
    WsClient c;
    ASSERT_TRUE(c.open("Admin." + admin_session()));
    c.send(ws_frame(OP_TEXT, wapi_message("QRAdmin" + Z + "GR02001A" + Z + "y" + Z + "x" + Z)));
    EXPECT_EQ(c.text(), "WE" + Z + "00" + Z + "CMAdmin" + Z + "GR02001A1" + Z + "02001A1" + Z +
                            "0" + Z + "\x03\x03");
    ASSERT_TRUE(wait_until([] { return websocket_liveenable() != FALSE; }));
    c.send(ws_frame(OP_TEXT, wapi_message("QRAdmin" + Z + "GR52001A" + Z + "y" + Z + "x" + Z)));
    c.send(ws_frame(OP_TEXT, wapi_message(cr("DN"))));
    ASSERT_TRUE(wait_until([] { return extport_cfg_request(1, TRUE) != FALSE; }));
    EXPECT_EQ(c.text(), empty_reply("DN"));
    wapi_gpi_report_request(3, 0x20, 1);
    EXPECT_EQ(c.text(), "WE" + Z + "00" + Z + "CM" + Z + "GR0300201" + Z + "0300201" + Z + "1" + Z +
                            "\x03\x03");
}

// The reports as the unit network sends them: "SR", the return address, the text or one blank;
// "GR" with the given unit's and this unit's groups, then the state.
TEST_F(WapiConsole, StatusDeviceAndGpiReportTexts) {
    SDVIDX cam = make_device("CAM1", "00FRM1", "");
    char buffer[64];
    WORD n = rstatdev_remote_update(cam, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "SR00FRM1" + Z + " " + Z + "\x03");
    set_result(cam, "LIVE");
    n = rstatdev_remote_update(cam, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "SR00FRM1" + Z + "LIVE" + Z + "\x03");
    // A text longer than the room is cut to it; the report keeps its NUL and ETX.
    n = rstatdev_remote_update(cam, buffer, 12);
    EXPECT_EQ(std::string(buffer, n), "SR00FRM1" + Z + "L" + Z + "\x03");
    my_interface_no = 1;
    n = rgpi_remote_update(37, 2, 0x1A, 1, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), "GRh2001A1" + Z + "12001A1" + Z + "1" + Z + "\x03");
    EXPECT_EQ(rgpi_remote_update(37, 2, 0x1A, 1, buffer, 10), 0);
}
