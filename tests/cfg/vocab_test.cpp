// Record vocabulary: typing a record from its first letters (three, then two), the refusals
// and their reports, disabled types, the handlers by type number, registration of real
// handlers over the stand-ins, and what a stand-in logs and keeps.
#include "cfg/vocab.h"

#include <string>
#include <vector>

#include "hashtbl/hobject.h"
#include "memory/mem_env.h"
#include "memory/object.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Vocab : public MemEnv {
protected:
    void SetUp() override {
        MemEnv::SetUp();
        object_init();
        hobject_init();
        dbg_printf_timestamp = FALSE;
        ASSERT_TRUE(cfg_record_index_build());
    }
};

bool contains(const std::string &s, const std::string &part) {
    return s.find(part) != std::string::npos;
}

// How a receiver types a record: three letters, and only when that fails two.
struct receive_result {
    BOOL found;
    WORD three_type; // what ZEBM_lookup3 wrote at the first try (50: nothing)
    WORD type;       // the type of the try that succeeded
    ZEBM_CREATE fnc;
    int attempt; // 3 or 2 for the try that succeeded, 0 none
};

receive_result receive(const std::string &text) {
    receive_result r{FALSE, NUM_MSGTYPE, NUM_MSGTYPE, nullptr, 0};
    if (ZEBM_lookup3(text.data(), 3, &r.fnc, &r.three_type)) {
        r.found = TRUE;
        r.type = r.three_type;
        r.attempt = 3;
        return r;
    }
    WORD two = NUM_MSGTYPE;
    if (ZEBM_lookup3(text.data(), 2, &r.fnc, &two)) {
        r.found = TRUE;
        r.type = two;
        r.attempt = 2;
    }
    return r;
}

TEST_F(Vocab, ReceiversTypeRecordsThreeLettersBeforeTwo) {
    struct {
        std::string text;
        BOOL found;
        int attempt;
        WORD type;
        WORD three_type;
        std::vector<std::string> reports; // in this order; none when empty
    } cases[] = {
        {"DR1A"s, TRUE, 2, MSGTYPE_DR, NUM_MSGTYPE, {}},
        {"DRX"s, TRUE, 2, MSGTYPE_DR, NUM_MSGTYPE, {}},
        {"LDNR1\0O2\0"s, TRUE, 3, 45, 45, {}},
        {"QT\0"s, TRUE, 3, 24, 24, {}},
        {"QY\0"s, TRUE, 3, MSGTYPE_QY, MSGTYPE_QY, {}},
        {"TS\0"s,
         TRUE,
         2,
         MSGTYPE_TS,
         MSGTYPE_TS,
         {"Suspicious console msg prefix (1) ", "name=TS len=3,2"}},
        {"RCO1234"s,
         FALSE,
         0,
         NUM_MSGTYPE,
         7,
         {"Message type not supported ", "RCO-7 ", "Suspicious console msg prefix (1) "}},
        {"RCIR\0"s,
         FALSE,
         0,
         NUM_MSGTYPE,
         6,
         {"Message type not supported ", "Suspicious console msg prefix (1) "}},
        {"dr1A"s, FALSE, 0, NUM_MSGTYPE, NUM_MSGTYPE, {}},
        {"ZZZ"s, FALSE, 0, NUM_MSGTYPE, NUM_MSGTYPE, {}},
        // Found at two letters, but a code letter missing.
        {"D\0\0"s, FALSE, 0, NUM_MSGTYPE, NUM_MSGTYPE, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        capture();
        receive_result r = receive(c.text + std::string(8, '\0'));
        std::string out = captured();
        EXPECT_EQ(r.found, c.found);
        EXPECT_EQ(r.attempt, c.attempt);
        EXPECT_EQ(r.three_type, c.three_type);
        if (c.found) {
            EXPECT_EQ(r.type, c.type);
            EXPECT_EQ(r.fnc, ZEBMStrings[c.type].fnc);
            EXPECT_NE(r.fnc, nullptr);
        }
        size_t at = 0;
        for (const auto &report : c.reports) {
            size_t next = out.find(report, at);
            EXPECT_NE(next, std::string::npos) << report << " in " << out;
            at = next == std::string::npos ? at : next + 1;
        }
        if (c.reports.empty()) {
            EXPECT_FALSE(contains(out, "Suspicious") || contains(out, "not supported")) << out;
        }
    }
}

TEST_F(Vocab, ShortCodesAreFoundExactlyNotByTheLongerCodeTheyBegin) {
    WORD type = 0;
    EXPECT_TRUE(ZEBM_lookup4("QD", 2, &type));
    EXPECT_EQ(type, MSGTYPE_QD);
    EXPECT_TRUE(ZEBM_lookup4("QDN", 3, &type));
    EXPECT_EQ(type, MSGTYPE_QDN);
    EXPECT_FALSE(ZEBM_lookup4("XX", 2, &type));
    EXPECT_EQ(type, NUM_MSGTYPE);
    // Every code finds its own row.
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        EXPECT_TRUE(ZEBM_lookup4(ZEBMStrings[m].text, ZEBMStrings[m].length, &type));
        EXPECT_EQ(type, m) << ZEBMStrings[m].text;
    }
}

TEST_F(Vocab, DisabledTypeIsRefusedOnlyWhereReceiversAsk) {
    ZEBMStrings_disable[MSGTYPE_VC] = TRUE;
    WORD before = message_type_count3[MSGTYPE_VC];
    ZEBM_CREATE fnc = nullptr;
    WORD type = NUM_MSGTYPE;
    capture();
    EXPECT_FALSE(ZEBM_lookup3("VCX", 2, &fnc, &type));
    EXPECT_FALSE(ZEBM_lookup("VCX", 2, &fnc));
    std::string out = captured();
    EXPECT_EQ(type, 13);
    EXPECT_FALSE(contains(out, "Suspicious")) << out;
    EXPECT_EQ(message_type_count3[MSGTYPE_VC], before);
    EXPECT_TRUE(ZEBM_lookup2("VC", 2, &fnc));
    EXPECT_EQ(fnc, ZEBMStrings[MSGTYPE_VC].fnc);
    EXPECT_STREQ(ZEBM_handler_name(MSGTYPE_VC), "vc_create");
}

TEST_F(Vocab, FileLoaderLookupReportsWithoutCountingOrExceptions) {
    ZEBM_CREATE fnc = nullptr;
    capture();
    EXPECT_FALSE(ZEBM_lookup2("RCI", 3, &fnc));
    EXPECT_FALSE(ZEBM_lookup2("QT\0", 3, &fnc));
    std::string out = captured();
    EXPECT_TRUE(contains(out, "Message type not supported")) << out;
    EXPECT_TRUE(contains(out, "Suspicious console msg prefix (1) ")) << out;
    WORD before = message_type_count3[MSGTYPE_DR];
    EXPECT_TRUE(ZEBM_lookup2("DR", 2, &fnc));
    EXPECT_TRUE(ZEBM_lookup("DR1", 2, &fnc));
    EXPECT_TRUE(ZEBM_lookup("DR1", 2, &fnc));
    EXPECT_EQ(message_type_count3[MSGTYPE_DR], before + 2);
}

TEST_F(Vocab, HandlersByTypeNumber) {
    ZEBM_CREATE fnc = nullptr;
    ZEBM_REMOVE rem = nullptr;
    EXPECT_TRUE(ZEBM_index(MSGTYPE_DN, &fnc, &rem));
    EXPECT_EQ(fnc, ZEBMStrings[MSGTYPE_DN].fnc);
    EXPECT_NE(rem, nullptr);
    EXPECT_FALSE(ZEBM_index(MSGTYPE_DR, &fnc, &rem));
    EXPECT_EQ(fnc, ZEBMStrings[MSGTYPE_DR].fnc);
    EXPECT_EQ(rem, nullptr);
    EXPECT_TRUE(ZEBM_index(MSGTYPE_DR, &fnc, nullptr));
    EXPECT_EQ(ZEBMStrings_count, NUM_MSGTYPE);
    int without = 0;
    for (WORD m = 0; m < NUM_MSGTYPE; m++)
        without += ZEBMStrings[m].fnc == nullptr;
    EXPECT_EQ(without, 16);
}

TEST_F(Vocab, IndexIsBuiltOnce) {
    HASH_HDL first = ht_ZEBM_names;
    EXPECT_TRUE(cfg_record_index_build());
    EXPECT_EQ(ht_ZEBM_names, first);
}

struct kept {
    WORD mtype;
    std::string body;
    WORD source;
};
std::vector<kept> stores;
BOOL record_store(WORD mtype, char *message, WORD message_length, WORD message_source) {
    stores.push_back({mtype, std::string(message, message_length), message_source});
    return TRUE;
}

TEST_F(Vocab, StandInLogsTheRecordWithoutItsBodyAndKeepsItUnlessFromTheFiles) {
    ZEBM_standin_store_register(record_store);
    char body[] = "secretpw\0";
    WORD length = 2 + 9;
    capture();
    EXPECT_TRUE(ZEBMStrings[MSGTYPE_NP].fnc(body, &length, 9, 2, 128));
    EXPECT_TRUE(ZEBMStrings[MSGTYPE_NP].fnc(body, &length, 9, 1, 128));
    ZEBMStrings[MSGTYPE_NP].rem("user", body, sizeof body);
    std::string out = captured();
    EXPECT_TRUE(contains(out, "\nstand-in web_user_name_pass NP len=11 src=2 ")) << out;
    EXPECT_TRUE(contains(out, "\nstand-in web_user_name_pass NP len=11 src=1 ")) << out;
    EXPECT_FALSE(contains(out, "secretpw")) << out;
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].mtype, MSGTYPE_NP);
    EXPECT_EQ(stores[0].body, "secretpw\0"s);
    EXPECT_EQ(stores[0].source, 2);
    EXPECT_STREQ(body, "secretpw"); // the remove stand-in wrote nothing
    ZEBM_standin_store_register(nullptr);
}

BOOL real_router_create(char *, WORD *, WORD, WORD, WORD) {
    return FALSE;
}

TEST_F(Vocab, RegistrationReplacesStandInsOnlyWhereAHandlerBelongs) {
    capture();
    EXPECT_TRUE(ZEBM_register(MSGTYPE_DR, real_router_create, nullptr));
    EXPECT_FALSE(ZEBM_register(MSGTYPE_RCI, real_router_create, nullptr));
    EXPECT_FALSE(ZEBM_register(NUM_MSGTYPE, real_router_create, nullptr));
    captured();
    ZEBM_CREATE fnc = nullptr;
    EXPECT_TRUE(ZEBM_lookup("DR1", 2, &fnc));
    EXPECT_EQ(fnc, &real_router_create);
    EXPECT_FALSE(ZEBM_lookup3("RCI", 3, &fnc, nullptr));
}

} // namespace
