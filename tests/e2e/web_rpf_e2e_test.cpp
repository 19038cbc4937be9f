// Record permission requests on the real binary, spoken by Python's websockets client as a page
// would: the administrator asking about a user the unit does not have gets the empty "PR"
// reply, a record type name that would climb out of the permission folder gets the empty reply
// and its save nothing, and the process's working folder never moves.
#include <crypt.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

// Sends each request of argv[3:] (a Python literal) in turn and prints the reply it got.
const char *const CLIENT = R"PY(
import ast, asyncio, sys, websockets

URI = "ws://127.0.0.1:3000/"
HEAD = "WE\0" "00\0"

async def next_reply(ws, seconds):
    loop = asyncio.get_running_loop()
    end = loop.time() + seconds
    try:
        while True:
            m = await asyncio.wait_for(ws.recv(), max(0.01, end - loop.time()))
            if not m.startswith("WS\0"):
                return m
    except asyncio.TimeoutError:
        return None

async def listening():
    for _ in range(100):
        try:
            _, w = await asyncio.open_connection("127.0.0.1", 3000)
            w.close()
            return
        except OSError:
            await asyncio.sleep(0.1)

async def main():
    user, session = sys.argv[1], sys.argv[2]
    await listening()
    async with websockets.connect(URI, subprotocols=["qr.zeb.%s.%s" % (user, session)]) as ws:
        for request in sys.argv[3:]:
            await ws.send(HEAD + ast.literal_eval(request) + "\x03")
            print("reply", repr(await next_reply(ws, 2)))

asyncio.run(main())
)PY";

std::string run(const std::string &command) {
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    if (p)
        pclose(p);
    return out;
}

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
    std::ofstream(script) << CLIENT;
    struct crypt_data data = {};
    char salt[64];
    ASSERT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
    unit.start({std::string("w_default_admin_pass=") + crypt_r("pw1", salt, &data)});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string page;
    run("curl -s http://127.0.0.1/"); // the first page request starts the websocket server
    poll_until(
        [&] {
            page = run("curl -s -d 'au=Admin&ap=pw1' http://127.0.0.1/windex.html");
            return page.find("name=\"_se\"") != std::string::npos;
        },
        UNIT_STATE_MS);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page, m, std::regex("name=\"_se\" value=\"([0-9a-f]{16})\"")))
        << unit.output();
    std::string cwd = cwd_of(unit.pid);
    ASSERT_FALSE(cwd.empty());

    std::string out =
        run(std::string(ZEB_PYTHON) + " '" + script + "' Admin " + std::string(m[1]) + " " +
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
