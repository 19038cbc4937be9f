// The switchboard: what each of the 60 types does with an evaluation request, a change post and
// a local-change test, with recording driver entries registered for every type; the port-index
// rules, the unit kinds, output removal and the text compare.
#include <chrono>
#include <string>
#include <vector>

#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "var/named.h"
#include "var/varhooks.h"

using namespace zeb_test;

namespace {

// The entries of every type note their calls as "eval <type> <pport> <port_idx>" and
// "post <type> <port_idx>"; requests are answered with entry_answer.
BOOL entry_answer = FALSE;
BOOL recording_request(UNIT_TYPE unit, SDTYPE type, PPORT pport, WORD port_idx, SDVIDX,
                       const char *, int) {
    note("eval", {unit, type, pport, port_idx});
    return entry_answer;
}
void recording_post(SDVIDX index, WORD port_idx, const char *, int) {
    statdev_lockr sdv(index);
    note("post", {static_cast<long>(sdv->type), port_idx});
}

class Dispatch : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        STATDEV_TYPE_ENTRIES e = {};
        e.evaluation_request = recording_request;
        e.change_post = recording_post;
        for (SDTYPE t = 0; t < _SD_KOQ_MAXTYPE; t++)
            ASSERT_TRUE(statdev_type_entries_register(t, &e));
        entry_answer = FALSE;
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        dev = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
        ASSERT_NE(dev, NULL_SDVIDX);
        set(dev, SD_KOQ_TSL, 7);
        {
            statdev_lockw sdv(dev); // its own variables, "DE" among them
            sdv->variable_handle = hash_vas_setup();
        }
        router_calls.clear();
        forget_output();
    }
    static void set(SDVIDX index, DWORD type, WORD port_idx) {
        statdev_lockw sdv(index);
        sdv->type = type;
        sdv->port_idx = port_idx;
    }
    // The error reports since the last forget_output, without line ends.
    std::vector<std::string> warnings() {
        std::vector<std::string> found = reports();
        for (std::string &line : found)
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
        return found;
    }
    SDVIDX dev = NULL_SDVIDX;
};

// What one type does: its evaluation request, its change post and its local-change test.
enum Eval { WARN, SILENT, TASK, ENTRY, RESULT };
enum Post { NONE, POST, FATAL };
struct Row {
    std::vector<int> types;
    Eval eval;
    Post post;
    bool cmdvar;
};

// Written from the switchboard's three tables, with the TDC display (40), the Avenue channel (7)
// and the Barco wall and source (18, 19) evaluation rows.
const std::vector<Row> rows = {
    {{0, 4}, WARN, NONE, false},
    {{13}, WARN, POST, true},
    {{7}, ENTRY, POST, true},
    {{27}, WARN, POST, false},
    {{1, 2, 3, 5, 18, 19, 28, 32}, ENTRY, POST, false},
    {{6}, TASK, POST, false},
    {{8, 9, 20}, TASK, POST, true},
    {{11, 31, 42, 43, 55}, ENTRY, POST, false},
    {{14, 15}, ENTRY, POST, true},
    {{16, 17, 21, 22}, RESULT, POST, true},
    {{23, 26, 34, 39, 40, 45, 46, 50, 51, 52, 56, 59}, ENTRY, POST, false},
    {{24, 25, 48, 49, 29, 33, 57}, RESULT, POST, false},
    {{35, 36, 37, 47, 53, 58}, RESULT, POST, false},
    {{38}, RESULT, POST, true},
    {{10, 12, 44}, SILENT, FATAL, false},
    {{30, 41, 54}, SILENT, NONE, false},
};

TEST_F(Dispatch, EveryTypeReachesItsEntries) {
    int covered = 0;
    for (const Row &r : rows) {
        for (int t : r.types) {
            SCOPED_TRACE(t);
            covered++;
            router_calls.clear();
            forget_output();
            int line = __LINE__ + 1;
            BOOL result = statdev_evaluation_request(EXP_STATDEV, t, 3, 7, dev);
            std::vector<std::string> expected;
            if (r.eval == ENTRY || r.eval == RESULT)
                expected.push_back("eval 1 " + std::to_string(t) + " 3 7");
            if (r.eval == TASK)
                expected.push_back("task 1 " + std::to_string(dev));
            EXPECT_EQ(router_calls, expected);
            EXPECT_EQ(result, r.eval == RESULT ? FALSE : TRUE);
            std::vector<std::string> said = warnings();
            if (r.eval == WARN) {
                EXPECT_EQ(said,
                          std::vector<std::string>{"WARNING tvar not supported for display type"});
                EXPECT_NE(out().find("dispatch_test.cpp-" + std::to_string(line)),
                          std::string::npos);
            } else {
                EXPECT_TRUE(said.empty());
            }

            if (r.post == FATAL)
                continue;
            set(dev, t, 7);
            router_calls.clear();
            statdev_change_post(dev, TRUE);
            EXPECT_EQ(router_calls,
                      r.post == POST ? std::vector<std::string>{"post " + std::to_string(t) + " 7"}
                                     : std::vector<std::string>{});
            // A new value of "DE" counts for the types that read it.
            ASSERT_TRUE(statdev_variable_write("CAM5.1", nullptr, "DE",
                                               ("value " + std::to_string(t)).c_str()));
            EXPECT_EQ(statdev_local_change(dev), r.cmdvar ? TRUE : FALSE);
        }
    }
    EXPECT_EQ(covered, _SD_KOQ_MAXTYPE);
}

// Types without a device model cannot have a device: a post or test for one is a program fault.
TEST_F(Dispatch, TypesWithoutADeviceStopTheProgram) {
    for (DWORD t : {10, 12, 44}) {
        set(dev, t, 7);
        EXPECT_EXIT(statdev_change_post(dev, TRUE), testing::ExitedWithCode(2), "");
    }
    set(dev, SD_ROUTER, 7);
    EXPECT_EXIT(statdev_local_change(dev), testing::ExitedWithCode(2), "");
    EXPECT_EXIT(statdev_evaluation_request(EXP_STATDEV, 61, 0, 0, dev), testing::ExitedWithCode(2),
                "");
}

// The change of "DE" is the tally engine's once; a TSL display does not read it.
TEST_F(Dispatch, LocalChangeIsOncePerCommandVariableChange) {
    set(dev, SD_KOQ_AVENUE, 0);
    EXPECT_TRUE(statdev_local_change(dev)); // made now
    EXPECT_FALSE(statdev_local_change(dev));
    ASSERT_TRUE(statdev_variable_write("CAM5.1", nullptr, "DE", "LAYOUT 2"));
    EXPECT_TRUE(statdev_local_change(dev));
    EXPECT_FALSE(statdev_local_change(dev));
    set(dev, SD_KOQ_TSL, 0);
    ASSERT_TRUE(statdev_variable_write("CAM5.1", nullptr, "DE", "LAYOUT 3"));
    EXPECT_FALSE(statdev_local_change(dev));
}

TEST_F(Dispatch, PortIndexRules) {
    // The TSL client family needs its driver's port index: without one (a display being set up
    // or made again while a change is on its way) nothing is evaluated, and nothing reported.
    for (int t : {35, 36, 37, 47, 53, 58}) {
        SCOPED_TRACE(t);
        forget_output();
        router_calls.clear();
        EXPECT_TRUE(statdev_evaluation_request(EXP_STATDEV, t, 0, 0xFFFF, dev));
        EXPECT_TRUE(router_calls.empty());
        EXPECT_TRUE(warnings().empty());
    }
    // A Kaleido-K2 or Alto device its driver has not taken keeps no port index and is not
    // evaluated.
    for (int t : {16, 17, 21, 22}) {
        SCOPED_TRACE(t);
        set(dev, t, 9);
        router_calls.clear();
        EXPECT_TRUE(statdev_evaluation_request(EXP_STATDEV, t, 0, 0xFFFF, dev));
        EXPECT_TRUE(router_calls.empty());
        EXPECT_EQ(device(dev).port_idx, 0xFFFF);
    }
    // The request made from the device itself carries its own type, port and index.
    set(dev, SD_KOQ_TSLC, 4);
    router_calls.clear();
    EXPECT_FALSE(statdev_evaluation_request2(dev));
    EXPECT_EQ(router_calls, std::vector<std::string>{"eval 1 35 1 4"});
}

TEST_F(Dispatch, UnitKindsAndUnknownTypes) {
    // A controlled output goes to the tally task whatever type and port come with it.
    for (DWORD t : {0, 23, 60, 99}) {
        router_calls.clear();
        EXPECT_TRUE(statdev_evaluation_request(EXP_ROPC, t, 5, 0xFFFF, 3));
        EXPECT_EQ(router_calls, std::vector<std::string>{"task 2 3"});
    }
    // A timed variable bound to the display asks through the variables' slot.
    router_calls.clear();
    statdev_dispatch_bind();
    (var_hooks.statdev_evaluation_request)(EXP_STATDEV, SD_KOQ_TSL, 1, 7, dev);
    EXPECT_EQ(router_calls, std::vector<std::string>{"eval 1 23 1 7"});
    router_calls.clear();
    forget_output();
    EXPECT_TRUE(statdev_evaluation_request(EXP_NULL, SD_KOQ_TSL, 1, 0, dev));
    EXPECT_TRUE(statdev_evaluation_request(EXP_STATDEV, _SD_KOQ_MAXTYPE, 1, 0, dev));
    EXPECT_TRUE(statdev_evaluation_request(EXP_BUTTON, SD_KOQ_TSL, 1, 0, dev));
    EXPECT_TRUE(router_calls.empty());
    EXPECT_EQ(warnings(), (std::vector<std::string>{"WARNING TVAR dspytype unknown",
                                                    "WARNING TVAR sdvtype unknown"}));
}

// A type whose driver has not registered: requests are placed and dropped, posts go nowhere.
TEST_F(Dispatch, TypeWithoutDriverDropsQuietly) {
    ASSERT_TRUE(statdev_type_entries_register(SD_KOQ_3590NET, nullptr));
    set(dev, SD_KOQ_3590NET, 2);
    EXPECT_TRUE(statdev_evaluation_request(EXP_STATDEV, SD_KOQ_3590NET, 0, 2, dev));
    statdev_change_post(dev, TRUE);
    EXPECT_TRUE(router_calls.empty());
    EXPECT_TRUE(reports().empty());
    // A device deleted meanwhile: no post, no local change.
    ASSERT_TRUE(sdvalloc_device_delete(dev));
    statdev_change_post(dev, TRUE);
    EXPECT_FALSE(statdev_local_change(dev));
    DWORD type = 1;
    PPORT pport = 1;
    WORD port_idx = 1;
    EXPECT_FALSE(statdev_evaluation_info(dev, &type, &pport, &port_idx));
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(port_idx, 0xFFFF);
    EXPECT_TRUE(router_calls.empty());
    EXPECT_FALSE(statdev_type_entries_register(_SD_KOQ_MAXTYPE, nullptr));
}

TEST_F(Dispatch, OutputRemovalTellsTheBoardOnlyFor5911TypesAndAlwaysWaits) {
    static std::vector<SDVIDX> removed;
    removed.clear();
    STATDEV_DISPATCH_HOOKS hooks = {};
    hooks.dio5911_output_remove = [](SDVIDX i) { removed.push_back(i); };
    statdev_dispatch_hooks_register(&hooks);
    for (DWORD t : {SD_5911DEV, SD_5911GPO, SD_KOQ_TSL, SD_TCP5911DEV, SD_TCP5911GPO, SD_5910}) {
        set(dev, t, 0);
        auto start = std::chrono::steady_clock::now();
        statdev_output_remove(dev);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << t;
    }
    EXPECT_EQ(removed, std::vector<SDVIDX>(4, dev));
}

TEST_F(Dispatch, TextCompareStoresTheEvaluatedText) {
    EXPECT_TRUE(statdev_device_text_compare(dev, "CAM 5"));
    EXPECT_FALSE(statdev_device_text_compare(dev, "CAM 5"));
    EXPECT_TRUE(statdev_device_text_compare(dev, "CAM"));
    EXPECT_STREQ(device(dev).text[1], "CAM");
    EXPECT_TRUE(statdev_device_text_compare(dev, ""));
    EXPECT_STREQ(device(dev).text[1], "");
    std::string long_text(400, 'x');
    EXPECT_TRUE(statdev_device_text_compare(dev, long_text.c_str()));
    EXPECT_EQ(std::string(device(dev).text[1]), std::string(STATDEV_TEXT_SIZE - 1, 'x'));
    EXPECT_STREQ(device(dev).text[0], ""); // the expression is untouched
}

} // namespace
