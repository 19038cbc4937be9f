// The web API's parts together on the real binary, as pages would use them (Python's websockets
// client, curl for the logins): the administrator defines a user and reads the private records
// back without any password in them (the user may not read them), saves a record permission
// for the user, which lands in a permission file an outside reader decodes, and follows the
// debug log; after a kill and a start on the same root the user still logs in and reads the saved
// permission back.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// Sends each request of argv[3:] (a Python literal) in turn and prints every reply that comes
// within the wait after it (status messages left out); "wait:S" sets the wait.
const char *const CLIENT = R"PY(
async def main():
    user, session = sys.argv[1], sys.argv[2]
    await listening()
    wait = 2.0
    async with connect(user, session) as ws:
        for request in sys.argv[3:]:
            if request.startswith("wait:"):
                wait = float(request[5:])
                continue
            await ws.send(HEAD + ast.literal_eval(request) + "\x03")
            for m in await replies(ws, wait):
                print("reply", repr(m))
            print("done", request[:12])

asyncio.run(main())
)PY";

class WebApi : public ::testing::Test {
protected:
    Unit unit;
    std::string script;
    std::vector<std::string> args;

    void SetUp() override {
        script = unit.root + "/cwd/api_client.py";
        write_client(script, CLIENT);
        args = {admin_password_argument("adminpw")};
        // A router and one of its signals, the record the permission is about.
        cfgtool("write '" + unit.record_path("DR.CFG") + "' DR 'u:1" + "00a000001" + "00000000" +
                "00" + "010010" + "VID\\0\\0'");
        cfgtool("write '" + unit.record_path("DS.CFG") +
                "' DS 'u:PGM1\\x001001VID\\x00PGM\\x00MV\\x00IN1\\x00'");
    }
    void start() {
        unit.start(args);
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
        // A query is served once the buffer task's start-up work has gone quiet, which takes
        // longer than the client's wait on a busy machine.
        ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, UNIT_STATE_MS)) << unit.output();
    }
    std::string client(const std::string &user, const std::string &session,
                       const std::vector<std::string> &requests) {
        std::string words = user + " " + session;
        for (const std::string &r : requests)
            words += " \"" + r + "\"";
        return run_client(script, words);
    }
};

} // namespace

TEST_F(WebApi, UserPrivateRecordsPermissionsAndDebugLogAcrossARestart) {
    start();
    std::string admin = login("Admin", "adminpw");
    ASSERT_EQ(admin.size(), 16u) << unit.output();
    std::string out =
        client("Admin", admin,
               {"'UDAdmin\\0PI~WEBCONSOLE\\0~UDef\\0op1\\0' '0000pw1\\0User\\0\\x03'",
                "'PRAdmin\\0op1\\0Main\\0DS\\0' '01001PGM1\\x04'", "'HTAdmin\\0ZEBDBGH\\0'",
                // A query for a device the unit lacks writes a warning: a new debug line.
                "wait:4", "'QRAdmin\\0SRA1nowhere\\0x\\0'"});
    EXPECT_NE(out.find("reply 'WE\\x0000\\x00UDop1\\x00PI~WEBCONSOLE\\x00~UDef\\x00op1\\x00"
                       "0002\\x00User\\x00\\x03'"),
              std::string::npos)
        << out;
    // The save is told back to the administrator's page.
    EXPECT_NE(out.find("PRop1\\x00op1\\x00Main\\x00DS\\x0001001PGM1\\x04\\x03'"), std::string::npos)
        << out;
    // The debug log page: its style line, then the new line as an "A" message.
    EXPECT_NE(out.find("\"background\""), std::string::npos) << out;
    EXPECT_NE(out.find("SR request: status device not found"), std::string::npos) << out;
    std::smatch a;
    EXPECT_TRUE(std::regex_search(out, a, std::regex("reply '[^']*\\\\x00A[^']*not found"))) << out;

    // The private records name every user and its privilege: the user who logs in is refused
    // them, the administrator reads them, the definition without a password.
    std::string op1 = login("op1", "pw1");
    ASSERT_EQ(op1.size(), 16u) << unit.output();
    out = client("op1", op1, {"'CRop1\\0T\\0' '001PI\\0'"});
    EXPECT_EQ(out.find("~UDef"), std::string::npos) << out;
    EXPECT_TRUE(
        unit.wait_for("Web: PI series refused: no record permission, from op1", 1, UNIT_STATE_MS))
        << unit.output();
    out = client("Admin", admin, {"'CRAdmin\\0T\\0' '001PI\\0'"});
    EXPECT_NE(out.find("~UDef\\x00op1\\x000002\\x00User\\x00"), std::string::npos) << out;
    EXPECT_EQ(out.find("~UPwd"), std::string::npos) << out;

    // The permission file, read by a reader written from the file layout alone.
    std::string bin = unit.record_path("WAPI/User02/Main/ADMN/DS.BIN");
    ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(bin); }, UNIT_STATE_MS))
        << unit.output();
    std::string decoded = run(std::string(ZEB_PYTHON) +
                              " '" ZEB_TEST_SOURCE_DIR "/peers/rpf_reader.py' '" + bin + "'");
    EXPECT_TRUE(std::regex_search(decoded, std::regex("start=\\d+ count=1 ")) &&
                std::regex_search(decoded, std::regex("\n\\d+ permitted")))
        << decoded;

    kill(unit.pid, SIGKILL);
    waitpid(unit.pid, nullptr, 0);
    unit.pid = -1;
    start();
    op1 = login("op1", "pw1");
    ASSERT_EQ(op1.size(), 16u) << unit.output();
    EXPECT_EQ(login("op1", "pw2"), "");
    out = client("op1", op1, {"'PRop1\\0op1\\0Main\\0DS\\0' '00000'"});
    EXPECT_NE(out.find("reply 'WE\\x0004,0001,0001\\x0000\\x00PRop1\\x00op1\\x00Main\\x00DS\\x00"
                       "01001PGM1\\x04\\x03'"),
              std::string::npos)
        << out;

    std::string log = unit.output();
    EXPECT_EQ(faults(log), 0u) << log;
    EXPECT_EQ(log.find("pw1"), std::string::npos);
    std::filesystem::remove(script);
    EXPECT_EQ(root_bytes(unit.root).find("pw1"), std::string::npos);
}
