// The pages' private records ("PE", "PC", "TN" through the dispatcher), the PI record handler's
// other "~WEBCONSOLE" kinds, user options ("WO"), the tally area and GPI list copies, and the
// series of reports a "CR" gets of them (recorded where they are handed to the reply queue).
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "comm/commvar.h"
#include "comm/devsetup.h"
#include "net/net.h"
#include "web/api/wapi.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_private.h"
#include "web/api/wapi_user.h"
#include "web/wcredential.h"
#include "web/websocket_env.h"

using namespace zeb_test;

namespace {

const std::string Z(1, '\0');

struct Reply {
    WORD slot, mtype, count, total;
    std::string message;
    bool operator==(const Reply &) const = default;
};
std::mutex replies_lock;
std::vector<Reply> series_replies;

void record_reply(WORD slot, WORD mtype, WORD count, WORD total, const BYTE *message, WORD length) {
    std::lock_guard<std::mutex> hold(replies_lock);
    series_replies.push_back(
        {slot, mtype, count, total,
         message ? std::string(reinterpret_cast<const char *>(message), length) : ""});
}

// One reply of a series as it is handed on: count and total (little-endian), text, end mark.
std::string element(WORD count, WORD total, const std::string &text) {
    std::string m;
    m += static_cast<char>(count & 0xFF);
    m += static_cast<char>(count >> 8);
    m += static_cast<char>(total & 0xFF);
    m += static_cast<char>(total >> 8);
    return m + text + "\x03";
}

std::string stored(WORD mtype, const std::string &key, size_t size) {
    drain_store();
    char text[400] = {};
    WORD n = cfg_read(mtype, key.data(), text, sizeof text - 1);
    return n ? std::string(text, size) : "";
}

std::string pi_key(const std::string &kind, const std::string &name) {
    return "~WEBCONSOLE" + Z + kind + Z + name + Z + "\x04";
}

class WapiPrivate : public WsEnv {
protected:
    void SetUp() override {
        WsEnv::SetUp();
        comm_record_handlers_register(ZEBM_register);
        my_interface_no = 1;
        series_replies.clear();
        wapi_private_reply_put = record_reply;
        open_slot(0, "Admin.0123456789abcdef");
        open_slot(1, "op.0123456789abcdee");
    }
    void TearDown() override { my_interface_no = 56; }
    static WORD receive(const std::string &request, WORD slot = 0) {
        return wapi_event_receive(slot, reinterpret_cast<const BYTE *>(request.data()),
                                  static_cast<WORD>(request.size()), FALSE);
    }
    static std::vector<Reply> taken() {
        std::lock_guard<std::mutex> hold(replies_lock);
        std::vector<Reply> r = series_replies;
        series_replies.clear();
        return r;
    }
    // The series of the private records as texts.
    static std::vector<std::string> private_reports() {
        wapi_private_info_transmit(0, MSGTYPE_PI);
        std::vector<std::string> texts;
        for (const Reply &r : taken())
            texts.push_back(r.message.size() > 5 ? r.message.substr(4, r.message.size() - 5) : "");
        return texts;
    }
    // A WO record through its handler, as the console would run it.
    static BOOL wo(const std::string &body, WORD source = MSRC_CONSOLE) {
        std::string b = body;
        b.resize(400, '\0');
        WORD length = 0;
        BOOL r = FALSE;
        output_of([&] {
            r = wapi_user_option(b.data(), &length, static_cast<WORD>(body.size()), source, 0);
        });
        return r;
    }
};

const std::string PE = "PI~WEBCONSOLE" + Z + "~PEdit" + Z;
const std::string PC = "PI~WEBCONSOLE" + Z + "~PColn" + Z;

} // namespace

// The pages' permission records: stored rebuilt, kept, reported as stored; a count above 15
// stores nothing.
TEST_F(WapiPrivate, EditorAndColumnPermissions) {
    receive("PEop" + Z + PE + "ed1" + Z + "\x04" + "02" + "0a0b" + "ff00" + "\x03", 1);
    receive("PCop" + Z + PC + "DN" + Z + "\x04" + "ed1" + Z + "col" + Z + "01" + "01" + "02" +
                "\x03",
            1);
    const std::string pe = "~WEBCONSOLE" + Z + "~PEdit" + Z + "ed1" + Z + "\x04" + "020a0bff00";
    const std::string pc =
        "~WEBCONSOLE" + Z + "~PColn" + Z + "DN" + Z + "\x04" + "ed1" + Z + "col" + Z + "010102";
    EXPECT_EQ(stored(MSGTYPE_PI, pi_key("~PEdit", "ed1"), pe.size()), pe);
    EXPECT_EQ(stored(MSGTYPE_PI, pi_key("~PColn", "DN"), pc.size()), pc);
    EXPECT_EQ(private_reports(), (std::vector<std::string>{"PI" + pe, "PI" + pc}));

    struct Case {
        std::string request, warning;
    } refused[] = {
        {"PEop" + Z + PE + "ed2" + Z + "\x04" + "10" + std::string(64, '0') + "\x03",
         "Editor bitmap length error"},
        {"PCop" + Z + PC + "DS" + Z + "\x04" + "e" + Z + "c" + Z + "10" + std::string(64, '0') +
             "\x03",
         "Column bitmap length error"},
        {"PEop" + Z + PE + "ed3" + Z + "\x04" + "01" + "zz00" + "\x03", "PE record malformed"},
        {"PCop" + Z + "PI~WEBCONSOLE" + Z + "~UDef" + Z + "x" + Z + "\x04" + "e" + Z + "c" + Z +
             "00" + "\x03",
         "PC record malformed"},
        {"PCop" + Z + PC + "DS" + Z + "\x04" + std::string(40, 'e') + Z + std::string(20, 'c') + Z +
             "01" + "0000" + "\x03",
         "PC record malformed"},
    };
    for (const Case &c : refused) {
        std::string out = output_of([&] { receive(c.request, 1); });
        EXPECT_NE(out.find(c.warning), std::string::npos) << c.warning << out;
    }
    EXPECT_EQ(object_count(wapi_private_info_object_type), 2);
    EXPECT_FALSE(cfgbuf_storage_execute());
}

TEST_F(WapiPrivate, TallyAreaNamesAreStoredUnderTheirIndex) {
    static std::vector<std::string> offered;
    zebnet_cfg_update_observer = [](const char *record, WORD length, WORD) {
        offered.emplace_back(record, length);
    };
    std::string tn = "PI~WEBCONSOLE" + Z + "~TlyN" + Z + "07" + Z + "Studio" + Z;
    EXPECT_EQ(receive("TNop" + Z + tn + "\x03", 1), 6 + tn.size());
    zebnet_cfg_update_observer = nullptr;
    const std::string text = "~WEBCONSOLE" + Z + "~TlyN" + Z + "07" + Z + "Studio" + Z;
    EXPECT_EQ(stored(MSGTYPE_PI, pi_key("~TlyN", "07"), text.size()), text);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].substr(0, 2 + text.size()), "PI" + text);
    EXPECT_EQ(private_reports(), std::vector<std::string>{"PI" + text});
    // A name longer than the record's info block is refused.
    std::string out = output_of([&] {
        receive("TNop" + Z + "PI~WEBCONSOLE" + Z + "~TlyN" + Z + "08" + Z + std::string(64, 'n') +
                    Z + "\x03",
                1);
    });
    EXPECT_NE(out.find("TN record malformed"), std::string::npos) << out;
    EXPECT_EQ(object_count(wapi_private_info_object_type), 1);
}

// The PI record handler keeps the other kinds and stores those not read from a file; "~UDef"
// is reported with an empty password field.
TEST_F(WapiPrivate, ReportsOfConsoleRecordsCarryNoPassword) {
    auto run = [](const std::string &names, const std::string &info, WORD source) {
        std::string b = names + info;
        b.resize(names.size() + 64, '\0');
        size_t size = b.size();
        b.resize(400, '\0');
        WORD length = 0;
        output_of(
            [&] { webconsole_info_store(b.data(), &length, static_cast<WORD>(size), source, 0); });
    };
    run("~WEBCONSOLE" + Z + "~UDef" + Z + "op" + Z,
        "0002"
        "Hidden77" +
            Z + "User" + Z,
        MSRC_CONSOLE);
    run("~WEBCONSOLE" + Z + "~SHcol" + Z + "SD" + Z,
        "\x04"
        "e" +
            Z + "c" + Z + "00",
        MSRC_ZEBNET);
    run("~WEBCONSOLE" + Z + "~Other" + Z + "r" + Z, "anything", MSRC_CONSOLE);
    EXPECT_EQ(private_reports(),
              (std::vector<std::string>{"PI~WEBCONSOLE" + Z + "~UDef" + Z + "op" + Z + "0002" + Z +
                                            "User" + Z,
                                        "PI~WEBCONSOLE" + Z + "~SHcol" + Z + "SD" + Z +
                                            "\x04"
                                            "e" +
                                            Z + "c" + Z + "00",
                                        "PI~WEBCONSOLE" + Z + "~Other" + Z}));
    const std::string other = "~WEBCONSOLE" + Z + "~Other" + Z + "r" + Z + "anything";
    EXPECT_EQ(stored(MSGTYPE_PI, pi_key("~Other", "r"), other.size()), other);
    EXPECT_EQ(wcredential_verify("op", "Hidden77"), 1);
}

TEST_F(WapiPrivate, EmptySeriesAreOneEmptyReply) {
    wapi_private_info_transmit(3, MSGTYPE_PI);
    wapi_user_option_transmit(3, MSGTYPE_WO);
    wapi_tally_area_transmit(3, MSGTYPE_TA);
    wapi_gpiport_transmit(3, MSGTYPE_DG, FALSE);
    wapi_gpiport_transmit(3, MSGTYPE_DT, TRUE);
    std::vector<Reply> expected;
    for (WORD m : {MSGTYPE_PI, MSGTYPE_WO, MSGTYPE_TA, MSGTYPE_DG, MSGTYPE_DT})
        expected.push_back({3, m, 0, 0, ""});
    EXPECT_EQ(taken(), expected);
}

// The first record of each tally area and type is kept; a series is numbered from 0 with its
// total, each with its end mark, and a full 320-byte record arrives whole.
TEST_F(WapiPrivate, TallyAreaCopiesKeepTheFirstRecord) {
    auto ta = [](const std::string &text) {
        std::string b = text;
        b.resize(320, '\0');
        wapi_tally_area_retrieve(b.data());
    };
    ta("1010202A" + Z + "B" + Z);
    ta("1010201C" + Z);
    ta("1020001" + std::string(300, 'L') + Z);
    ta("1030000");
    wapi_tally_area_transmit(2, MSGTYPE_TA);
    std::vector<Reply> expected = {
        {2, MSGTYPE_TA, 0, 3, element(0, 3, "TA1010202A" + Z + "B" + Z + Z)},
        {2, MSGTYPE_TA, 1, 3, element(1, 3, "TA1020001" + std::string(300, 'L') + Z + Z)},
        {2, MSGTYPE_TA, 2, 3, element(2, 3, "TA1030000" + Z)},
    };
    EXPECT_EQ(taken(), expected);
}

TEST_F(WapiPrivate, GpiListsKeepTheFirstListOfAnInterface) {
    wapi_gpiport_retrieve('1', "ports-a", FALSE);
    wapi_gpiport_retrieve('1', "ports-b", FALSE);
    wapi_gpiport_retrieve('1', "types", TRUE);
    std::string out =
        output_of([] { wapi_gpiport_retrieve('2', std::string(61, 'x').c_str(), FALSE); });
    EXPECT_NE(out.find("GPI port list too long"), std::string::npos);
    wapi_gpiport_transmit(0, MSGTYPE_DG, FALSE);
    wapi_gpiport_transmit(0, MSGTYPE_DT, TRUE);
    std::vector<Reply> expected = {
        {0, MSGTYPE_DG, 0, 1, element(0, 1, "DG1ports-a" + Z)},
        {0, MSGTYPE_DT, 0, 1, element(0, 1, "DT1types" + Z)},
    };
    EXPECT_EQ(taken(), expected);
}

// "WO": another unit's records are ignored; an unchanged text stores nothing; an empty text
// deletes the option and its stored record.
TEST_F(WapiPrivate, UserOptions) {
    const std::string key = "1" + std::string("op") + Z + "theme" + Z + "\x04";
    const std::string dark = "1op" + Z + "theme" + Z + "dark" + Z;
    EXPECT_TRUE(wo(dark));
    EXPECT_EQ(stored(MSGTYPE_WO, key, dark.size()), dark);
    EXPECT_TRUE(wo("1op" + Z + "theme" + Z + "dark" + Z));
    EXPECT_FALSE(cfgbuf_storage_execute()); // nothing stored
    EXPECT_TRUE(wo("2op" + Z + "theme" + Z + "light" + Z));
    EXPECT_FALSE(cfgbuf_storage_execute());
    EXPECT_TRUE(wo("1op" + Z + "size" + Z + "9" + Z));
    wapi_user_option_transmit(0, MSGTYPE_WO);
    std::vector<Reply> expected = {
        {0, MSGTYPE_WO, 0, 2, element(0, 2, "WO1op" + Z + "theme" + Z + "dark" + Z)},
        {0, MSGTYPE_WO, 1, 2, element(1, 2, "WO1op" + Z + "size" + Z + "9" + Z)},
    };
    EXPECT_EQ(taken(), expected);
    EXPECT_TRUE(wo("1op" + Z + "theme" + Z + Z));
    EXPECT_EQ(stored(MSGTYPE_WO, key, dark.size()), "");
    wapi_user_option_transmit(0, MSGTYPE_WO);
    ASSERT_EQ(taken().size(), 1u);
    // Malformed or too long: refused.
    for (const std::string &bad :
         {"1op" + Z + "theme", "1" + std::string(24, 'u') + Z + "o" + Z + "t" + Z,
          "1op" + Z + "o" + Z + std::string(33, 't') + Z, "1" + Z + "o" + Z + "t" + Z})
        EXPECT_FALSE(wo(bad));
    EXPECT_EQ(object_count(wapi_user_option_object_type), 1);
}

// Over the websocket: the "TN" echo reaches every page; the "UD" reply and the "CM" echo of a
// "~UDef" record carry no password.
TEST_F(WapiPrivate, EchoesOverTheWebsocketCarryNoPassword) {
    serve();
    std::string id = admin_session();
    WsClient a, b;
    ASSERT_TRUE(a.open("Admin." + id));
    ASSERT_TRUE(b.open("admin." + admin_session())); // a second login: a session holds one page
    std::string tn = "PI~WEBCONSOLE" + Z + "~TlyN" + Z + "07" + Z + "Studio" + Z;
    a.send(ws_frame(OP_TEXT, wapi_message("TNAdmin" + Z + tn + "\x03")));
    const std::string echo = "WE" + Z + "00" + Z + "TNAdmin" + Z + tn + "\x03";
    EXPECT_EQ(a.text(), echo);
    EXPECT_EQ(b.text(), echo);
    std::string info = "0000WirePw11" + Z + "User" + Z;
    info.resize(64, '\0');
    std::string udef = "~WEBCONSOLE" + Z + "~UDef" + Z + "cm" + Z + info;
    a.send(ws_frame(OP_TEXT, wapi_message("CMAdmin" + Z + "PI" + udef)));
    std::string cm = b.text();
    EXPECT_EQ(cm.find("WirePw11"), std::string::npos);
    EXPECT_NE(cm.find("~UDef"), std::string::npos) << cm;
    a.send(ws_frame(OP_TEXT, wapi_message("UDAdmin" + Z + "PI~WEBCONSOLE" + Z + "~UDef" + Z +
                                          "op1" + Z + "0000WirePw22" + Z + "User" + Z + "\x03")));
    std::string frames = a.text() + a.text();
    EXPECT_NE(frames.find("UDop1"), std::string::npos);
    EXPECT_EQ(frames.find("WirePw22"), std::string::npos);
    EXPECT_EQ(frames.find("WirePw11"), std::string::npos);
    EXPECT_EQ(wcredential_verify("op1", "WirePw22"), 1);
    EXPECT_EQ(wcredential_verify("cm", "WirePw11"), 1);
}
