// The web API dispatcher in process, on slots opened by hand: the bytes each request uses, the
// split of a message into requests, the user and administrator rules, "CM" records run and
// echoed, "ES" relayed with its count checked.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "cfg/rectype.h"
#include "cfg/vocab.h"
#include "core/settings.h"
#include "net/net.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_rpdb.h"
#include "web/api/wapi_tx.h"
#include "web/websocket_env.h"

using namespace zeb_test;

namespace {

const std::string Z(1, '\0');

// Records given to the "CM" rows the tests register, with the bytes they took.
std::vector<std::string> taken;

BOOL taking_handler(char *body, WORD *length, WORD content_length, WORD, WORD) {
    // Two strings, as a "VC" record.
    size_t a = strnlen(body, content_length);
    size_t b = a < content_length ? strnlen(body + a + 1, content_length - a - 1) : 0;
    if (a + 1 + b >= content_length)
        return FALSE;
    taken.emplace_back(body, a + 1 + b + 1);
    if (length)
        *length = static_cast<WORD>(a + 1 + b + 1);
    return TRUE;
}

// Reads the code's first two bytes and refuses the record: bytes it never read follow.
BOOL short_refusing_handler(char *, WORD *length, WORD, WORD, WORD) {
    if (length)
        *length = 2;
    return cfg_record_refuse("test refusal");
}

class WapiDispatch : public WsEnv {
protected:
    void SetUp() override {
        WsEnv::SetUp();
        taken.clear();
        for (WORD m : {MSGTYPE_VC, MSGTYPE_NP, MSGTYPE_PI, MSGTYPE_AI, MSGTYPE_DI})
            ASSERT_TRUE(ZEBM_register(m, taking_handler, nullptr));
        open_slot(0, "Admin.0123456789abcdef");
        WapiRecorder::install();
    }
    void TearDown() override { WapiRecorder::restore(); }
    static WORD receive(const std::string &request, WORD slot = 0) {
        return wapi_event_receive(slot, reinterpret_cast<const BYTE *>(request.data()),
                                  static_cast<WORD>(request.size()), FALSE);
    }
    // A text message fed to a slot as one masked frame.
    static void feed(WORD slot, const std::string &text) {
        std::string f = ws_frame(OP_TEXT, text);
        WebSocket_rxprocess(slot, reinterpret_cast<const BYTE *>(f.data()),
                            static_cast<WORD>(f.size()));
    }
};

} // namespace

TEST_F(WapiDispatch, BytesUsedByEveryCode) {
    struct Case {
        std::string used; // the request as far as it is used
        std::string rest; // what follows it
        const char *call;
    } cases[] = {
        {"FTAdmin" + Z + "01R001005f.txt" + Z +
             "a\x04"
             "b" +
             Z + "id\x03",
         "", "FT"},
        {"ftAdmin" + Z + "01R000000" + Z + Z + "\x03", "WE", "FT"},
        {"CQAdmin" + Z + "D\x03", "", "PORTS"},
        {"DBCAdmin" + Z + "XY\x03", "", "DBC"},
        {"DBQAdmin" + Z + "XY" + Z + "p\x03", "", "DBC"},
        {"HTAdmin" + Z + "ZEREDUR" + Z, "\x03", "HT"},
        {"CRAdmin" + Z + "T" + Z + "002VC" + Z + "NP" + Z, "\x03", "CR2"},
        {"CRAdmin" + Z + "T" + Z + "002", "ZZ" + Z + "VC" + Z + "\x03", "CR0"},
        {"CMAdmin" + Z + "VCname" + Z + "value" + Z, "\x03", nullptr},
        // A record of no known code is refused whole, naming the user.
        {"cmAdmin" + Z + "ZZname" + Z, "\x03", nullptr},
        {"QRAdmin" + Z + "SRA1addr" + Z + "x" + Z, "\x03", "QR"},
        {"QRAdmin" + Z + "GRA1addr" + Z + "y" + Z + "x" + Z, "\x03", "QR"},
        {"TNAdmin" + Z + "PIa" + Z +
             "\x03"
             "PIb\x03",
         "\x03", "TN"},
        {"PCAdmin" + Z + "PIa\x03", "\x03", "PC"},
        {"UDAdmin" + Z + "PIa\x03", "\x03", "UD"},
        {"PRAdmin" + Z + "bob" + Z + "T" + Z + "VC" + Z + "00000", "\x03", "PR"},
        {"PRAdmin" + Z + "bob" + Z + "T" + Z + "VC" + Z + "01002r1\x04r2\x04", "\x03", "PR"},
        {"ESAdmin" + Z + "e" + Z + "r" + Z + "c" + Z + "t" + Z + "02s1" + Z + "s2" + Z, "\x03",
         nullptr},
        {"IRSRC-GPI" + Z + "M" + Z + "abc", "\x03", "IR"},
    };
    for (const Case &c : cases) {
        WapiRecorder::clear();
        std::string out =
            output_of([&] { EXPECT_EQ(receive(c.used + c.rest), c.used.size()) << c.used; });
        if (c.call) {
            ASSERT_EQ(calls().size(), 1u) << c.used << out;
            EXPECT_EQ(calls()[0], c.call) << c.used;
        } else {
            EXPECT_TRUE(calls().empty()) << c.used;
        }
    }
    EXPECT_EQ(taken, std::vector<std::string>{"name" + Z + "value" + Z});
}

TEST_F(WapiDispatch, IncompleteOrUnknownRequestsUseNothing) {
    for (const std::string &r :
         {std::string("XXAdmin") + Z, std::string("HTAdmin"), "HTAdmin" + Z + "ZEREDUR",
          std::string("H"), "IRSRC" + Z + "M" + Z + "ab", "QRAdmin" + Z + "SR"}) {
        std::string out = output_of([&] { EXPECT_EQ(receive(r), 0) << r; });
    }
}

TEST_F(WapiDispatch, MessagesSplitIntoRequests) {
    std::string ht = "HTAdmin" + Z + "ZEREDUR" + Z;
    // Two requests in one message, the second led again by the header.
    feed(0, wapi_message(ht +
                         std::string("WE\0"
                                     "00\0",
                                     6) +
                         ht));
    EXPECT_EQ(calls(), (std::vector<std::string>{"HT", "HT"}));
    WapiRecorder::clear();
    feed(0, wapi_message(ht + ht) + wapi_message(ht));
    EXPECT_EQ(calls(), (std::vector<std::string>{"HT", "HT", "HT"}));
    // An unknown code drops the rest of its message with a warning.
    WapiRecorder::clear();
    std::string out = output_of([&] { feed(0, wapi_message("XXAdmin" + Z + ht)); });
    EXPECT_NE(out.find("parse error"), std::string::npos) << out;
    EXPECT_TRUE(calls().empty());
    // A multi-part header is skipped whole.
    feed(0, std::string("WE\0"
                        "04,0001,0002\0"
                        "00\0",
                        19) +
                ht + "\x03");
    EXPECT_EQ(calls(), (std::vector<std::string>{"HT"}));
}

TEST_F(WapiDispatch, RequestsOfAnotherUserAreIgnored) {
    std::string out = output_of([&] {
        EXPECT_EQ(receive("HTbob" + Z + "ZEREDUR" + Z), 14);
        EXPECT_EQ(receive("CMbob" + Z + "VCname" + Z + "v" + Z + "\x03"), 15);
        EXPECT_EQ(receive("UDbob" + Z +
                          "PIa\x03"
                          "\x03"),
                  10);
    });
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(taken.empty());
    // A slot that is not open has no user at all.
    EXPECT_EQ(receive("HTAdmin" + Z + "ZEREDUR" + Z, 3), 16);
    EXPECT_TRUE(calls().empty());
}

TEST_F(WapiDispatch, PortQueryWithAPortNameReportsNothing) {
    EXPECT_EQ(receive("CQAdmin" + Z + "D" + Z + "x\x03"), 12);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(receive("CQAdmin" + Z + "D\x03"), 10);
    EXPECT_EQ(calls(), std::vector<std::string>{"PORTS"});
}

TEST_F(WapiDispatch, RecordsOfIdentitiesAndRightsNeedAnAdministrator) {
    make_user("op", 2, "User");
    open_slot(1, "op.0123456789abcdee");
    snprintf(websocket_service_session_id, sizeof websocket_service_session_id, "svc");
    open_slot(2, "Admin.svc", true);
    // Each slot's records have keys of their own: a refusal of the same key again within the
    // minute is folded, not written. Every AI record has the same key: the second is folded.
    auto records_of = [](const std::string &s) {
        return std::vector<std::string>{
            "NPuser_1" + s + Z + "x" + Z,
            "PI~WEBCONSOLE" + Z + (s == "1" ? "~UDef" : "~UPwd") + Z,
            "PI~webconsole" + Z + (s == "1" ? "~upwd" : "~udef") + Z,
            "AI1" + Z + "2" + Z,
            "DIa" + s + Z + "b" + Z,
            "VC_SYSVAR_X" + s + Z + "1" + Z,
        };
    };
    const std::vector<std::string> records = records_of("0");
    for (WORD slot : {1, 2}) {
        std::string user = slot == 1 ? "op" : "Admin";
        for (const std::string &r : records_of(std::to_string(slot))) {
            std::string out = output_of([&] { receive("CM" + user + Z + r + "\x03", slot); });
            if (slot == 2 && r.rfind("AI", 0) == 0) {
                EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
                continue;
            }
            // One warning on the record path, naming the record's code and the user.
            EXPECT_NE(out.find(" record "), std::string::npos) << r << out;
            EXPECT_NE(out.find("refused, only an administrator may run it from a page (web, " +
                               user + ")"),
                      std::string::npos)
                << r << out;
            EXPECT_EQ(out.find("Record without key"), std::string::npos) << r << out;
        }
        std::string out = output_of([&] {
            receive("UD" + user + Z +
                        "PIa\x03"
                        "\x03",
                    slot);
        });
        EXPECT_NE(out.find("UD request refused"), std::string::npos) << out;
    }
    EXPECT_TRUE(taken.empty());
    EXPECT_TRUE(calls().empty());
    // The same records from the administrator are run; a plain variable too, but not from a
    // user no administrator gave it to.
    for (const std::string &r : records)
        receive("CMAdmin" + Z + r + "\x03");
    EXPECT_EQ(taken.size(), records.size());
    std::string out = output_of([&] { receive("CMop" + Z + "VCplain" + Z + "1" + Z + "\x03", 1); });
    EXPECT_NE(out.find("VC record \"plain\": refused, the user has no permission for it (web, op)"),
              std::string::npos)
        << out;
    EXPECT_EQ(taken.size(), records.size());
    receive("CMAdmin" + Z + "VCplain" + Z + "1" + Z + "\x03");
    EXPECT_EQ(taken.size(), records.size() + 1);
    // A web API user with the "Admin" privilege is an administrator too.
    make_user("boss", 3, "admin");
    open_slot(3, "boss.0123456789abcded");
    receive("CMboss" + Z + "NPuser_2" + Z + "y" + Z + "\x03", 3);
    EXPECT_EQ(taken.size(), records.size() + 2);
}

TEST_F(WapiDispatch, AUserRunsOnlyTheRecordsAnAdministratorPermittedIt) {
    for (WORD m : {MSGTYPE_DS, MSGTYPE_WO, MSGTYPE_DR, MSGTYPE_SD, MSGTYPE_RO, MSGTYPE_VS})
        ASSERT_TRUE(ZEBM_register(m, taking_handler, nullptr));
    for (const char *name : {"SIG1", "SIG2", "SIG3"}) {
        std::string body = name + Z + "x" + Z;
        ASSERT_TRUE(cfg_store(MSGTYPE_DS, body.data(), static_cast<WORD>(body.size()), 1));
    }
    auto index_of = [](const std::string &name) {
        std::string key = name + Z + "\x04";
        key.resize(CFG_MESSAGE_BUFFER + 1, '\0');
        return cfgsave_record_index2(MSGTYPE_DS, key.data());
    };
    ASSERT_NE(index_of("SIG1"), 0xFFFF);
    make_user("op", 2, "User");
    open_slot(1, "op.0123456789abcdee");
    snprintf(websocket_service_session_id, sizeof websocket_service_session_id, "svc");
    open_slot(2, "op.svc", true);
    // SIG1 permitted by an administrator, SIG2 defined and not permitted, SIG3 not defined; the
    // user's own choice (the user kind) grants nothing.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "Sigs", MSGTYPE_DS, index_of("SIG1"),
                                                            TRUE, TRUE));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "Sigs", MSGTYPE_DS, index_of("SIG2"),
                                                            TRUE, FALSE));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "Mine", MSGTYPE_DS, index_of("SIG3"),
                                                            FALSE, TRUE));
    const std::string no_right = "the user has no permission for it";
    const std::string admin_only = "only an administrator may run it from a page";
    struct Case {
        std::string record;
        WORD slot;
        std::string refused; // the refusal's start, code and key; empty: run
        std::string reason;
    } cases[] = {
        {"DSSIG1" + Z + "y" + Z, 1, "", ""},
        {"DSSIG2" + Z + "y" + Z, 1, "DS record \"SIG2\"", no_right},
        {"DSSIG3" + Z + "y" + Z, 1, "DS record \"SIG3\"", no_right},
        {"DSNEW" + Z + "y" + Z, 1, "DS record \"NEW\"", no_right},
        {"DSSIG1" + Z + "y" + Z, 2, "DS record \"SIG1\"", no_right},
        {"WO1op" + Z + "opt" + Z, 1, "", ""},
        {"WO1Admin" + Z + "opt" + Z, 1, "WO record \"", no_right},
        // Routers, status devices and their outputs: an administrator's, whatever is granted.
        {"DREVIL" + Z + "81" + Z, 1, "DR record \"EVIL", admin_only},
        {"SDEVIL" + Z + "x" + Z, 1, "SD record \"", admin_only},
        {"ROEVIL" + Z + "x" + Z, 1, "RO record \"", admin_only},
        // A variable record no unit could take says why, not that it is not permitted: a
        // name so long that the record has no key to permit.
        {"VS" + std::string(120, 'v') + Z + "on" + Z + "1SSTUDIO::MON1" + Z + Z, 1, "VS record",
         "variable name longer than 39 characters"},
        {"VSstate" + Z + "on" + Z + "1SSTUDIO::MON1" + Z + Z, 1, "VS record \"state", no_right},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        taken.clear();
        std::string out = output_of([&] { receive("CMop" + Z + c.record + "\x03", c.slot); });
        if (!c.refused.empty()) {
            // One warning on the record path, naming the record and the user.
            EXPECT_NE(out.find(c.refused), std::string::npos) << out;
            EXPECT_NE(out.find(": refused, " + c.reason + " (web, op)"), std::string::npos) << out;
            EXPECT_EQ(out.find("WARNING", out.find("WARNING") + 1), std::string::npos) << out;
            EXPECT_TRUE(taken.empty());
        } else {
            EXPECT_EQ(taken.size(), 1u) << out;
        }
    }
    // The administrator runs them all.
    taken.clear();
    for (const Case &c : cases)
        receive("CMAdmin" + Z + c.record + "\x03");
    EXPECT_EQ(taken.size(), std::size(cases));
}

// A display's texts go with the display (the page permits both), a GPI input's name with its
// GPI port list (the port list's permission covers it); the covering records themselves stay an
// administrator's.
TEST_F(WapiDispatch, APermissionCoversTheRecordsWrittenWithItsRecord) {
    for (WORD m : {MSGTYPE_SD, MSGTYPE_SC, MSGTYPE_DG, MSGTYPE_DT, MSGTYPE_GN})
        ASSERT_TRUE(ZEBM_register(m, taking_handler, nullptr));
    auto store = [](WORD mtype, const std::string &body) {
        EXPECT_TRUE(cfg_store(mtype, body.data(), static_cast<WORD>(body.size()), 1));
        char key[CFG_MESSAGE_BUFFER + 1] = {};
        EXPECT_NE(cfg_key_build_quiet(mtype, 0, body.data(), static_cast<WORD>(body.size()), key,
                                      MSRC_WEBSOCK),
                  0);
        return cfgsave_record_index2(mtype, key);
    };
    const std::string mon1 = "10127.0.0.1:18900,11", mon2 = "10127.0.0.1:18900,21";
    WORD sd1 = store(MSGTYPE_SD, mon1 + Z + "/0010STUDIO::MON1" + Z + "33");
    store(MSGTYPE_SD, mon2 + Z + "/0010STUDIO::MON2" + Z + "33");
    WORD dg1 = store(MSGTYPE_DG, "1" + std::string("ABCD") + Z);
    store(MSGTYPE_DG, "2" + std::string("ABCD") + Z);
    ASSERT_NE(sd1, 0xFFFF);
    ASSERT_NE(dg1, 0xFFFF);
    make_user("op", 2, "User");
    open_slot(1, "op.0123456789abcdee");
    // The page permits a display with its text.
    WORD sc1 = store(MSGTYPE_SC, mon1 + Z + "AC(2)Y" + Z);
    ASSERT_TRUE(
        wapi_record_permssion_database_write_record(2, "Displays", MSGTYPE_SD, sd1, TRUE, TRUE));
    ASSERT_TRUE(
        wapi_record_permssion_database_write_record(2, "Displays", MSGTYPE_SC, sc1, TRUE, TRUE));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(2, "GPI", MSGTYPE_DG, dg1, TRUE, TRUE));
    const std::string no_right = "the user has no permission for it";
    const std::string admin_only = "only an administrator may run it from a page";
    const std::string sc = Z + "AC(1)X" + Z;
    struct Case {
        std::string record;
        std::string reason; // empty: run
    } cases[] = {
        {"SC" + mon1 + sc, ""},
        {"SC" + mon2 + sc, no_right},
        {"SC10127.0.0.1:18900,91" + sc, no_right},
        {"SD" + mon1 + Z + "/0010STUDIO::MON1" + Z + "33", admin_only},
        {"GN10in1" + Z + "name" + Z, ""},
        {"GN20in1" + Z + "name" + Z, no_right},
        {"DT1" + std::string("AB") + Z, admin_only},
        {"DG1" + std::string("AB") + Z, admin_only},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record);
        taken.clear();
        std::string out = output_of([&] { receive("CMop" + Z + c.record + "\x03", 1); });
        if (c.reason.empty()) {
            EXPECT_EQ(taken.size(), 1u) << out;
        } else {
            EXPECT_NE(out.find(": refused, " + c.reason + " (web, op)"), std::string::npos) << out;
            EXPECT_TRUE(taken.empty());
        }
    }
}

TEST_F(WapiDispatch, ARecordWithoutKeyFromAUserIsRefusedOnce) {
    ASSERT_TRUE(ZEBM_register(MSGTYPE_TS, taking_handler, nullptr));
    make_user("op", 2, "User");
    open_slot(1, "op.0123456789abcdee");
    std::string out =
        output_of([&] { receive("CMop" + Z + "TS12:00:00" + Z + "x" + Z + "\x03", 1); });
    EXPECT_NE(out.find("TS record"), std::string::npos) << out;
    EXPECT_NE(out.find("refused, the user has no permission for it (web, op)"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Record without key"), std::string::npos) << out;
    EXPECT_TRUE(taken.empty());
}

TEST_F(WapiDispatch, ARefusedRecordIsRefusedToItsEndMark) {
    ASSERT_TRUE(ZEBM_register(MSGTYPE_DG, short_refusing_handler, nullptr));
    std::string out =
        output_of([&] { feed(0, wapi_message("CMAdmin" + Z + "DG" + Z + Z + Z + Z)); });
    EXPECT_NE(out.find("refused, test refusal (web, Admin)"), std::string::npos) << out;
    EXPECT_EQ(out.find("parse error"), std::string::npos) << out;
    EXPECT_TRUE(calls().empty());
}

TEST_F(WapiDispatch, EditStatusCountIsChecked) {
    std::string out = output_of([&] {
        EXPECT_EQ(receive("ESAdmin" + Z + "e" + Z + "r" + Z + "c" + Z + "t" + Z + "03s1" + Z +
                          "s2" + Z + "\x03"),
                  24);
    });
    EXPECT_NE(out.find("fewer strings than it counts"), std::string::npos) << out;
}

TEST_F(WapiDispatch, PeersGetExactlyTheRecordTakenAfterItsHandler) {
    static std::vector<std::string> offered;
    static size_t taken_when_offered;
    offered.clear();
    zebnet_cfg_update_observer = [](const char *record, WORD length, WORD source) {
        EXPECT_EQ(source, MSRC_WEBSOCK);
        offered.emplace_back(record, length);
        taken_when_offered = taken.size();
    };
    // The record is followed by another request and the end mark; only its own bytes go.
    std::string ht = "HTAdmin" + Z + "ZEREDUR" + Z;
    feed(0, wapi_message("CMAdmin" + Z + "VCname" + Z + "value" + Z + ht));
    EXPECT_EQ(offered, std::vector<std::string>{"VCname" + Z + "value" + Z});
    EXPECT_EQ(taken_when_offered, 1u);
    EXPECT_EQ(calls(), std::vector<std::string>{"HT"});
    // A record its handler refuses goes nowhere.
    offered.clear();
    feed(0, wapi_message("CMAdmin" + Z + "VCbroken"));
    EXPECT_TRUE(offered.empty());
    zebnet_cfg_update_observer = nullptr;
}
