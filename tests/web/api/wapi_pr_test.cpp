// "PR" requests and saves through the dispatcher's handler: the replies a connection gets, what
// a user who is no administrator may read and change (itself only, at the user level, whatever
// record code it names), and a save that reaches the file the outside reader decodes.
#include "web/api/wapi_pr.h"

#include <filesystem>
#include <string>
#include <vector>

#include "web/api/wapi_handlers.h"
#include "web/api/wapi_rp_env.h"

using namespace zeb_test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

class WapiPr : public ::testing::Test {
protected:
    void SetUp() override {
        rp_start(12);
        rp_user("op1", 2, "User");
        rp_user("op2", 3, "User");
        rp_user("boss", 4, "Admin");
        rp_record_sends();
    }
    // The request as the dispatcher hands it over: through the count field, or through the
    // last record's separator.
    static void pr(const std::string &requester, BOOL admin, const std::string &user,
                   const std::string &name, const std::string &code, const std::string &tail) {
        std::string r = "PR" + requester + '\0' + user + '\0' + name + '\0' + code + '\0' + tail;
        wapi_request_handlers.pr.load()(3, requester.c_str(), admin,
                                        reinterpret_cast<const BYTE *>(r.data()),
                                        static_cast<WORD>(r.size()));
    }
    static void settle() {
        wapi_record_permission_save_execute();
        run_jobs();
        rp_sent().clear();
    }
    static std::vector<std::string> replies() {
        std::vector<std::string> out;
        for (const RpSent &s : rp_sent()) {
            EXPECT_EQ(s.slot, 3);
            out.push_back(s.bytes);
        }
        return out;
    }
    static std::string empty(const std::string &requester, const std::string &user,
                             const std::string &name, const std::string &code) {
        return "WE\0"s
               "04,0000,0000\0"s
               "00\0"s
               "PR" +
               requester + '\0' + user + '\0' + name + '\0' + code + '\0' + "00000\0\4\3"s;
    }
};

TEST_F(WapiPr, AUserReadsItsOwnAdministratorThenUserPermissions) {
    // Administrator level from boss: SIG3 permitted, SIG1 denied; user level from op1 itself:
    // SIG2 and SIG4 permitted, SIG5 denied.
    pr("boss", TRUE, "op1", "Routers", "DS", "01002SIG3\4SIG0\4");
    pr("boss", TRUE, "op1", "Routers", "DS", "02001SIG1\4");
    pr("op1", FALSE, "op1", "Routers", "DS", "03002SIG2\4SIG4\4");
    pr("op1", FALSE, "op1", "Routers", "DS", "04001SIG5\4");
    settle();
    pr("op1", FALSE, "op1", "Routers", "DS", "00000");
    std::vector<std::string> got = replies();
    std::string head = "\0"s
                       "00\0"s
                       "PRop1\0"s
                       "op1\0"s
                       "Routers\0"s
                       "DS\0"s;
    std::vector<std::string> want = {
        "WE\0"s
        "04,0001,0006" +
            head + "01001SIG0\4\3"s,
        "WE\0"s
        "04,0002,0006" +
            head + "02001SIG1\4\3"s,
        "WE\0"s
        "04,0003,0006" +
            head + "01001SIG3\4\3"s,
        "WE\0"s
        "04,0004,0006" +
            head + "03001SIG2\4\3"s,
        "WE\0"s
        "04,0005,0006" +
            head + "03001SIG4\4\3"s,
        "WE\0"s
        "04,0006,0006" +
            head + "04001SIG5\4\3"s,
    };
    EXPECT_EQ(got, want);

    // An administrator asking reads the administrator permissions alone.
    rp_sent().clear();
    pr("boss", TRUE, "op1", "Routers", "DS", "00000");
    got = replies();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].substr(0, 16), "WE\0"s
                                    "04,0003,0003\0"s);
    // Nothing defined for another record type name: the empty reply.
    rp_sent().clear();
    pr("op1", FALSE, "op1", "Pages", "DS", "00000");
    EXPECT_EQ(replies(), std::vector<std::string>{empty("op1", "op1", "Pages", "DS")});
}

// A user who is no administrator reads and changes only itself, at the user level; naming the
// record code "WO" grants nothing.
TEST_F(WapiPr, AUserActsOnlyOnItselfAndWoGrantsNothing) {
    pr("boss", TRUE, "op2", "Routers", "DS", "01001SIG3\4");
    pr("boss", TRUE, "op1", "Routers", "WO", "01001SIG3\4"); // no such WO record: nothing
    settle();
    std::string log = output_of([] {
        pr("op1", FALSE, "op2", "Routers", "DS", "00000");
        pr("op1", FALSE, "op2", "Routers", "DS", "04001SIG3\4");
        pr("op1", FALSE, "op2", "Routers", "DS", "03001SIG4\4");
    });
    EXPECT_EQ(replies(), std::vector<std::string>{empty("op1", "op2", "Routers", "DS")});
    EXPECT_NE(log.find("another user refused"), std::string::npos) << log;
    EXPECT_FALSE(wapi_record_permission_save_execute()); // nothing was queued
    BYTE permission = 0;
    EXPECT_TRUE(wapi_record_permission_database_status(3, "Routers", MSGTYPE_DS, ds_index(3), TRUE,
                                                       &permission));
    EXPECT_EQ(permission, 1);
    EXPECT_FALSE(wapi_record_permission_database_status(3, "Routers", MSGTYPE_DS, ds_index(4),
                                                        FALSE, &permission));

    // op1 saving with action 1 (administrator, permitted) on itself: stored at the user level.
    pr("op1", FALSE, "op1", "Routers", "DS", "01001SIG7\4");
    settle();
    EXPECT_FALSE(wapi_record_permission_database_status(2, "Routers", MSGTYPE_DS, ds_index(7), TRUE,
                                                        &permission));
    EXPECT_TRUE(wapi_record_permission_database_status(2, "Routers", MSGTYPE_DS, ds_index(7), FALSE,
                                                       &permission));
    // Record code "WO" grants nothing: op1 saving a WO permission stores it at the user level,
    // asking about op2 is refused, and asking about itself reads both levels as any user's
    // request does.
    const std::string wo = "1op1\0opt\4"s; // the option's key: unit, user and option
    pr("boss", TRUE, "op1", "Routers", "WO", "02001" + wo);
    pr("op1", FALSE, "op1", "Routers", "WO", "01001" + wo);
    settle();
    output_of([] { pr("op1", FALSE, "op2", "Routers", "WO", "00000"); });
    EXPECT_EQ(replies(), std::vector<std::string>{empty("op1", "op2", "Routers", "WO")});
    rp_sent().clear();
    pr("op1", FALSE, "op1", "Routers", "WO", "00000");
    std::vector<std::string> got = replies();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].substr(got[0].size() - 15), "02001" + wo + "\3"s);
    EXPECT_EQ(got[1].substr(got[1].size() - 15), "03001" + wo + "\3"s);
    rp_sent().clear();
    // Asking about "admin" (no such user) creates nobody.
    rp_sent().clear();
    pr("boss", TRUE, "admin", "Routers", "DS", "00000");
    EXPECT_EQ(replies(), std::vector<std::string>{empty("boss", "admin", "Routers", "DS")});
    WAPI_USER u{};
    EXPECT_FALSE(wapi_user_find("admin", &u));
}

// Bad fields: the empty reply to a request, nothing saved, nothing made on disk.
TEST_F(WapiPr, BadRecordTypeNamesAndCodesAreRefusedOnBothPaths) {
    std::string cwd = working_folder();
    for (const std::string name : {"../x", "a/b", "ABCDEFGHIJKLMNOP", ""}) {
        rp_sent().clear();
        std::string log = output_of([&] {
            pr("boss", TRUE, "op1", name, "DS", "00000");
            pr("boss", TRUE, "op1", name, "DS", "01001SIG1\4");
        });
        EXPECT_EQ(replies(), std::vector<std::string>{empty("boss", "op1", name, "DS")}) << name;
        EXPECT_FALSE(wapi_record_permission_save_execute()) << name;
    }
    rp_sent().clear();
    pr("boss", TRUE, "op1", "Routers", "QQ", "00000");
    EXPECT_EQ(replies(), std::vector<std::string>{empty("boss", "op1", "Routers", "QQ")});
    output_of([] { pr("boss", TRUE, "op1", "Routers", "DS", "01003SIG1\4"); }); // cut short
    EXPECT_FALSE(wapi_record_permission_save_execute());
    EXPECT_EQ(working_folder(), cwd);
    for (const auto &e : fs::recursive_directory_iterator(fileuser_permissions_path))
        EXPECT_FALSE(e.is_regular_file()) << e.path();
    EXPECT_FALSE(fs::exists(std::string(fileuser_permissions_path) + "/x"));
}

// A save that cannot be kept is said, never dropped in silence: a record the store does not
// hold, and a type whose permission gives a User nothing (inputs and outputs are defined with
// their router, an administrator's).
TEST_F(WapiPr, ASaveThatCannotBeKeptIsAWarning) {
    struct Case {
        const char *code;
        std::string tail;
        const char *said;
    } cases[] = {
        {"DS", "01001NOSUCH\4", "Web: permission of op1 not saved: no DS record NOSUCH"},
        {"RI", "01001DEMO\0CAM1\4"s, "PR save refused: a permission of RI grants a user nothing"},
        {"RO", "01001DEMO\0MON1\4"s, "PR save refused: a permission of RO grants a user nothing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        std::string log = output_of([&] { pr("boss", TRUE, "op1", "Routers", c.code, c.tail); });
        EXPECT_NE(log.find(c.said), std::string::npos) << log;
        EXPECT_NE(log.find("WARNING"), std::string::npos) << log;
        EXPECT_FALSE(wapi_record_permission_save_execute());
    }
    // A name the store holds beside it is still saved.
    std::string log =
        output_of([&] { pr("boss", TRUE, "op1", "Routers", "DS", "01002NOSUCH\4SIG1\4"); });
    EXPECT_NE(log.find("no DS record NOSUCH"), std::string::npos) << log;
    EXPECT_TRUE(wapi_record_permission_save_execute());
}

// A save by an administrator reaches its file: the outside reader decodes it, and after the
// database is gone (a new start) a request reads it back from the file.
TEST_F(WapiPr, ASavedPermissionIsReadBackFromItsFile) {
    pr("boss", TRUE, "op1", "Routers", "DS", "02001SIG9\4");
    EXPECT_TRUE(wapi_record_permission_save_execute());
    ASSERT_EQ(rp_sent().size(), 1u);
    EXPECT_EQ(rp_sent()[0].bytes, "WE\0"s
                                  "00\0"s
                                  "PRop1\0"s
                                  "op1\0"s
                                  "Routers\0"s
                                  "DS\0"s
                                  "02001SIG9\4\3"s);
    EXPECT_EQ(run_jobs(), 1);
    int status = -1;
    std::string out = rpf_reader(rp_path(2, "Routers", "DS", true), &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(std::to_string(ds_index(9)) + " denied"), std::string::npos) << out;
}

} // namespace
