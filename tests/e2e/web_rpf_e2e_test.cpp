// Record permission requests on the real binary, spoken by Python's websockets client as a page
// would: the administrator asking about a user the unit does not have gets the empty "PR"
// reply, a record type name that would climb out of the permission folder gets the empty reply
// and its save nothing, and the process's working folder never moves.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

// Sends each request of argv[3:] (a Python literal) in turn and prints the reply it got.
const char *const CLIENT = R"PY(
async def main():
    user, session = sys.argv[1], sys.argv[2]
    await listening()
    async with connect(user, session) as ws:
        for request in sys.argv[3:]:
            await ws.send(HEAD + ast.literal_eval(request) + "\x03")
            print("reply", repr(await next_reply(ws, 2)))

asyncio.run(main())
)PY";

std::string cwd_of(pid_t pid) {
    char buffer[4096] = {};
    ssize_t n =
        readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, n) : "";
}

} // namespace

TEST(WebRpf, PermissionRequestsForNoUserAndBadNamesChangeNothing) {
    Unit unit;
    std::string script = unit.root + "/cwd/rpf_client.py";
    write_client(script, CLIENT);
    unit.start({admin_password_argument("pw1")});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string id = login("Admin", "pw1");
    ASSERT_EQ(id.size(), 16u) << unit.output();
    std::string cwd = cwd_of(unit.pid);
    ASSERT_FALSE(cwd.empty());

    std::string out =
        run_client(script, "Admin " + id + " " +
                               "'\"PRAdmin\\0op1\\0Routers\\0DS\\0\" \"00000\"' "
                               "'\"PRAdmin\\0op1\\0../../x\\0DS\\0\" \"01001SIG1\\x04\"' "
                               "'\"PRAdmin\\0op1\\0../../x\\0DS\\0\" \"00000\"'");
    const std::string empty = "'WE\\x0004,0000,0000\\x0000\\x00PRAdmin\\x00op1\\x00";
    EXPECT_NE(out.find("reply " + empty + "Routers\\x00DS\\x0000000\\x00\\x04\\x03'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("reply None"), std::string::npos) << out; // a save is not answered
    EXPECT_NE(out.find("reply " + empty + "../../x\\x00DS\\x0000000\\x00\\x04\\x03'"),
              std::string::npos)
        << out;
    EXPECT_EQ(cwd_of(unit.pid), cwd);
    // The permission folder is there and holds no file; nothing was made beside it.
    fs::path wapi;
    for (const auto &e : fs::recursive_directory_iterator(unit.root))
        if (e.is_directory() && e.path().filename() == "WAPI")
            wapi = e.path();
    ASSERT_FALSE(wapi.empty());
    for (const auto &e : fs::recursive_directory_iterator(wapi))
        EXPECT_FALSE(e.is_regular_file()) << e.path();
    EXPECT_FALSE(fs::exists(wapi.parent_path() / "x"));
    EXPECT_FALSE(fs::exists(wapi.parent_path().parent_path() / "x"));
    std::string log = unit.output();
    EXPECT_NE(log.find("bad record type name"), std::string::npos) << log;
    EXPECT_EQ(faults(log), 0u) << log;
}
