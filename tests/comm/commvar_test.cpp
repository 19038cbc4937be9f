// The comm system variables (parameters, formats, network routers, set-up), the change
// registry's slots and the comm waits, and private-data records that name no model.
#include "comm/commvar.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "comm/devsetup.h"
#include "exec/task.h"
#include "memory/pgmmem.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

std::map<std::string, std::string> globals;
std::vector<std::string> marked;
int clears;
std::vector<std::pair<LPORT, std::string>> callbacks;

class CommVar : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        start_runtime();
        exec_init1();
        ASSERT_TRUE(pgm_memory_init());
        ASSERT_TRUE(comm_init());
        ASSERT_TRUE(comm_setup());
        COMM_VAR_HOOKS h = {};
        h.glbvar_set = [](const char *n, const char *t) { globals[n] = t; };
        h.router_netrouter_clear_all = [] { clears++; };
        h.router_netrouter_set = [](const char *n) {
            marked.push_back(n);
            return BOOL(TRUE);
        };
        comm_var_hooks_register(&h);
        for (LPORT p : {2, 3})
            comm_paramset_register(
                p, [](LPORT port, const char *text) { callbacks.emplace_back(port, text); });
    }
    static std::string param(LPORT port, BOOL *change) {
        const char *t = comm_paramset_request2(port, change);
        return t ? t : "(null)";
    }
};

TEST_F(CommVar, ParametersUpdateTheirPortsOnce) {
    comm_variable_hdlr(SV_COMM_PARAMETER, "2,abc 20,xyz 3,q");
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[0], std::make_pair(LPORT(2), std::string("abc")));
    EXPECT_EQ(callbacks[1], std::make_pair(LPORT(3), std::string("q")));
    EXPECT_STREQ(comm_paramset_request(20), "");
    comm_variable_hdlr(SV_COMM_PARAMETER, "2,abc 20,xyz 3,q");
    BOOL change = TRUE;
    EXPECT_EQ(param(2, &change), "abc");
    EXPECT_FALSE(change);
    EXPECT_EQ(param(3, &change), "q");
    EXPECT_FALSE(change);

    comm_variable_hdlr(SV_COMM_PARAMETER, "3,r");
    EXPECT_EQ(param(3, &change), "r");
    EXPECT_TRUE(change);
    EXPECT_EQ(comm_paramset_request3(3), nullptr); // read once
}

TEST_F(CommVar, BadParameterItemsChangeNothing) {
    for (const char *value : {"-5,abc", "2abc", ",abc", "2,", "99999999,abc"})
        comm_variable_hdlr(SV_COMM_PARAMETER, value);
    EXPECT_TRUE(callbacks.empty());
    for (LPORT p = 0; p < NUM_PARAM_PORT; p++)
        EXPECT_STREQ(comm_paramset_request(p), "") << p;
}

TEST_F(CommVar, UnitAddressedForms) {
    my_interface_no = 3;
    comm_variable_hdlr2(SV_COMM_PARAMETERN, "4", "2,other");
    comm_variable_hdlr(SV_COMM_PARAMETERX, "4 2,other");
    EXPECT_TRUE(callbacks.empty());
    comm_variable_hdlr2(SV_COMM_PARAMETERN, "3", "2,mine");
    comm_variable_hdlr(SV_COMM_PARAMETERX, "3 3,mine");
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(callbacks[0].first, 2);
    EXPECT_EQ(callbacks[1].first, 3);
}

TEST_F(CommVar, FormatsReplaceEveryOverride) {
    comm_variable_hdlr(SV_COMM_FORMAT, "4,38400/8/n/1 5,9600/8/e/1");
    EXPECT_STREQ(comm_logical_port_format(4), "38400/8/n/1");
    EXPECT_STREQ(comm_logical_port_format(5), "9600/8/e/1");
    EXPECT_EQ(globals["_READVAR_COMM4_FORMAT"], "38400/8/n/1");
    EXPECT_STREQ(comm_async_port_format_recorded(4), "38400/8/n/1");
    comm_variable_hdlr(SV_COMM_FORMAT, "");
    for (LPORT p = 0; p < NUM_FORMAT_PORT; p++)
        EXPECT_EQ(comm_logical_port_format(p), nullptr) << p;
    // Port 14 and a 20-character format are refused; 19 characters fit.
    comm_variable_hdlr(SV_COMM_FORMAT, "14,9600 6,12345678901234567890 7,1234567890123456789");
    EXPECT_EQ(comm_logical_port_format(6), nullptr);
    EXPECT_STREQ(comm_logical_port_format(7), "1234567890123456789");
}

TEST_F(CommVar, NetworkRouters) {
    comm_variable_hdlr(SV_COMM_NETROUTER, "Enable");
    EXPECT_TRUE(comm_netrouter_enable);
    EXPECT_EQ(globals["_READVAR_COMM_NETROUTER"], "enabled");
    comm_variable_hdlr(SV_COMM_NETROUTER, "R1;R2;R3;");
    EXPECT_EQ(marked, (std::vector<std::string>{"R1", "R2", "R3"}));
    EXPECT_EQ(clears, 1);
    EXPECT_TRUE(comm_netrouter_enable);
    comm_variable_hdlr(SV_COMM_NETROUTER, "DISABLE");
    EXPECT_FALSE(comm_netrouter_enable);
    EXPECT_EQ(globals["_READVAR_COMM_NETROUTER"], "disabled");
}

TEST_F(CommVar, CommWaitTime) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    comm_variable_hdlr(SV_COMM_SETUP, "CommWaitTime=50;");
    EXPECT_EQ(comm_wait_timeout, 120000u);
    comm_variable_hdlr(SV_COMM_SETUP, "CommWaitTime=5000;");
    EXPECT_EQ(comm_wait_timeout, 5000u);
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CommWaitTime=5000 "), std::string::npos);
}

void change_a(LPORT, UNIT_TYPE, MEMIDX) {}

TEST_F(CommVar, ChangeRegistrySlots) {
    comm_change_register3(RM_KOQHDLR, 1, change_a);
    comm_change_register3(RM_KOQHDLR, 2, change_a);
    EXPECT_EQ(comm_change_slots_used(), 1);
    comm_change_unregister3(RM_KOQHDLR, 1, change_a);
    EXPECT_EQ(comm_change_slots_used(), 0);

    fflush(stdout);
    testing::internal::CaptureStdout();
    for (int i = 0; i <= NUM_CHANGE_SLOTS; i++)
        comm_change_register2(RM_KOQHDLR, static_cast<LPORT>(i), change_a);
    fflush(stdout);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Change registry full"),
              std::string::npos);
    EXPECT_EQ(comm_change_slots_used(), NUM_CHANGE_SLOTS);
}

TEST_F(CommVar, CommWaits) {
    comm_wait(0); // no slot taken: returns at once
    WORD users[NUM_COMM_WAITERS];
    for (WORD &u : users)
        comm_wait_start(&u);
    EXPECT_EQ(users[0], 0);
    fflush(stdout);
    testing::internal::CaptureStdout();
    WORD extra = 0;
    comm_wait_start(&extra);
    fflush(stdout);
    EXPECT_EQ(extra, NULL_COMM_WAIT);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
    comm_wait_end(extra); // harmless
    for (WORD u : users)
        comm_wait_end(u);
    comm_wait(0);
}

TEST_F(CommVar, PrivateDataForNoModelIsAccepted) {
    std::string record = std::string("NOPE") + '\0' + "dev" + '\0' + "rec" + '\0';
    record += std::string(64, 'i');
    WORD length = 0;
    EXPECT_TRUE(private_data_store(record.data(), &length, static_cast<WORD>(record.size()), 2, 0));
    EXPECT_EQ(length, record.size());
    // A record cut short is refused.
    EXPECT_FALSE(private_data_store(record.data(), &length, 10, 2, 0));

    static std::string stored;
    COMM_HANDLERS h = {};
    h.storage = [](const char *device, const char *rec, const char *info) {
        stored = std::string(device) + "/" + rec + "/" + std::to_string(strlen(info));
    };
    ASSERT_TRUE(comm_model_driver_register(RM_KOQ_LOGGER, h));
    std::string to_logger = std::string(comm_device_name(RM_KOQ_LOGGER)) + '\0' + record.substr(5);
    EXPECT_TRUE(private_data_store(to_logger.data(), &length, WORD(to_logger.size()), 2, 0));
    EXPECT_EQ(stored, "dev/rec/64");
}

// A web console record the web side does not take is refused with a reason, never taken
// silently; one it takes is.
TEST_F(CommVar, WebConsoleRecordTheWebSideRefusesIsRefused) {
    std::string record = std::string("~WEBCONSOLE") + '\0' + "~MXP" + '\0' + "rec" + '\0';
    record += std::string(64, 'i');
    static BOOL takes;
    COMM_VAR_HOOKS h = {};
    h.wapi_user_console_store = [](const char *, const char *, char *, WORD, WORD) {
        return takes;
    };
    comm_var_hooks_register(&h);
    for (BOOL t : {FALSE, TRUE}) {
        SCOPED_TRACE(t);
        takes = t;
        WORD length = 0;
        fflush(stdout);
        testing::internal::CaptureStdout();
        BOOL taken = private_data_store(record.data(), &length, WORD(record.size()), 2, 0);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(taken, t);
        EXPECT_EQ(out.find("refused, the web console does not take it") != std::string::npos, !t)
            << out;
    }
    comm_var_hooks_register(nullptr);
}

} // namespace

namespace {

std::map<int32_t, int> registered; // code -> 1 exact handler, 2 prefix handler

TEST_F(CommVar, HandlersGoIntoTheSystemVariableTable) {
    comm_variables_register([](int32_t code, SYSVAR_HDLR1 h1, SYSVAR_HDLR2 h2) {
        registered[code] = (h1 == comm_variable_hdlr ? 1 : 0) + (h2 == comm_variable_hdlr2 ? 2 : 0);
        return BOOL(TRUE);
    });
    std::map<int32_t, int> expected = {{21, 1}, {24, 1}, {25, 1}, {43, 1}, {44, 1}, {45, 1},
                                       {46, 1}, {63, 2}, {64, 2}, {65, 2}, {67, 2}};
    EXPECT_EQ(registered, expected);
}

} // namespace

namespace {

std::map<WORD, std::pair<bool, bool>> record_rows;

TEST_F(CommVar, PrivateDataHandlersGoIntoTheVocabulary) {
    comm_record_handlers_register([](WORD mtype, BOOL (*create)(char *, WORD *, WORD, WORD, WORD),
                                     void (*remove)(const char *, char *, WORD)) {
        record_rows[mtype] = {create == (mtype == 49 ? private_data_store : webconsole_info_store),
                              remove != nullptr};
        return BOOL(TRUE);
    });
    ASSERT_EQ(record_rows.size(), 2u);
    EXPECT_EQ(record_rows[49], std::make_pair(true, true));
    EXPECT_EQ(record_rows[38], std::make_pair(true, true));
}

} // namespace
