// Web API users on the real binary: the built-in administrator defines a user with "UD" over
// the websocket (Python's websockets client, as a page would), the user logs in over HTTP, and
// again after the unit is killed and started on the same root. The password is found nowhere
// in the root, the unit's output or the frames.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

const char *const CLIENT = R"PY(
async def main():
    user, session = sys.argv[1], sys.argv[2]
    await listening()
    async with connect(user, session) as a:
        await a.send(HEAD + "UD" + user + "\0PI~WEBCONSOLE\0~UDef\0op1\0"
                     "0000Opw12345\0User\0\x03\x03")
        m = await next_reply(a, 10)
        if m is not None:
            print("reply", repr(m))

asyncio.run(main())
)PY";

} // namespace

TEST(WebUsers, ADefinedUserLogsInAcrossARestartAndItsPasswordIsKeptNowhere) {
    Unit unit;
    std::string script = unit.root + "/cwd/ws_client.py";
    write_client(script, CLIENT);
    std::vector<std::string> args = {admin_password_argument("adminpw")};
    unit.start(args);
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string id = login("Admin", "adminpw");
    ASSERT_EQ(id.size(), 16u) << unit.output();
    std::string out = run_client(script, "Admin " + id);
    EXPECT_NE(out.find("reply 'WE\\x0000\\x00UDop1\\x00PI~WEBCONSOLE\\x00~UDef\\x00op1\\x00"
                       "0002\\x00User\\x00\\x03'"),
              std::string::npos)
        << out;
    EXPECT_EQ(login("op1", "Opw12345").size(), 16u) << unit.output();
    EXPECT_EQ(login("op1", "Opw12346"), "");
    // Stored: the definition and the credential are in the private records file.
    std::string pi;
    EXPECT_TRUE(poll_until(
        [&] {
            std::ifstream f(unit.root + "/root/ZEBSYS/PI.CFG", std::ios::binary);
            pi.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            return pi.find("~UPwd") != std::string::npos && pi.find("op1") != std::string::npos;
        },
        UNIT_STATE_MS));
    kill(unit.pid, SIGKILL);
    waitpid(unit.pid, nullptr, 0);
    unit.pid = -1;

    unit.start(args);
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(login("op1", "Opw12345").size(), 16u) << unit.output();
    // A user but no administrator: the built-in one still stands.
    EXPECT_EQ(login("Admin", "adminpw").size(), 16u);
    EXPECT_EQ(out.find("Opw12345"), std::string::npos);
    std::filesystem::remove(script); // the one file that names it
    EXPECT_EQ(root_bytes(unit.root).find("Opw12345"), std::string::npos);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
