// The websocket channel on the real binary, spoken by Python's websockets client as a browser
// page would: log in over HTTP, open "qr.zeb.<user>.<session>", receive the status message, run
// a "CM" record and get its echo on every open page, relay "ES"; a connection of the service
// session id gets no administrator rights; a page with keepalive pings stays open.
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// The client side: modes "cm", "refused" and "keepalive"; prints one line per fact it saw.
const char *const CLIENT = R"PY(
async def main():
    mode, user, session = sys.argv[1], sys.argv[2], sys.argv[3]
    await listening()
    if mode == "cm":
        # The second page is a login of its own: a session holds one page.
        async with connect(user, session) as a, connect("admin", sys.argv[4]) as b:
            print("protocol", a.subprotocol)
            print("status", repr(await asyncio.wait_for(a.recv(), 5)))
            await a.send(HEAD + "CM" + user + "\0VCwebvar\0" "42\0\x03")
            print("echoA", repr(await next_reply(a, 5)))
            print("echoB", repr(await next_reply(b, 5)))
            await a.send(HEAD + "ES" + user + "\0ed\0rec\0col\0ts\0" "02s1\0s2\0\x03")
            print("esA", repr(await next_reply(a, 5)))
            print("esB", repr(await next_reply(b, 5)))
            await a.send(HEAD + "ES" + user + "\0ed\0rec\0col\0ts\0" "03s1\0\x03")
            print("esbad", repr(await next_reply(b, 2)))
    elif mode == "refused":
        async with connect(user, session) as a:
            for record in ["NPuser_3\0intruder\0\0" "0\0",
                           "PI~WEBCONSOLE\0~UDef\0intruder\0" + "x" * 64,
                           "PI~WEBCONSOLE\0~UPwd\0Admin\0" + "y" * 64,
                           "AI5\0", "DIx\0", "VC_SYSVAR_RESTART\0" "1\0"]:
                await a.send(HEAD + "CM" + user + "\0" + record + "\x03")
            print("reply", repr(await next_reply(a, 3)))
    elif mode == "keepalive":
        async with connect(user, session, ping_interval=20) as a:
            loop = asyncio.get_running_loop()
            end = loop.time() + float(sys.argv[4])
            status = 0
            while loop.time() < end:
                try:
                    m = await asyncio.wait_for(a.recv(), end - loop.time())
                    status += m.startswith("WS\0")
                except asyncio.TimeoutError:
                    break
            print("open", a.open, "status", status > 30)

asyncio.run(main())
)PY";

class WebWs : public ::testing::Test {
protected:
    Unit unit;
    std::string script;

    void start(std::vector<std::string> args = {}) {
        script = unit.root + "/cwd/ws_client.py";
        write_client(script, CLIENT);
        args.push_back(admin_password_argument("pw1"));
        unit.start(args);
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    }
    std::string client(const std::string &args) { return run_client(script, args); }
};

} // namespace

TEST_F(WebWs, LoginOpenStatusRecordEchoAndEditStatus) {
    start();
    std::string id = login("Admin", "pw1");
    ASSERT_EQ(id.size(), 16u) << unit.output();
    std::string second = login("Admin", "pw1");
    ASSERT_EQ(second.size(), 16u) << unit.output();
    std::string out = client("cm Admin " + id + " " + second);
    EXPECT_NE(out.find("protocol qr.zeb.Admin." + id), std::string::npos) << out;
    EXPECT_NE(out.find("status 'WS\\x0001\\x03'"), std::string::npos) << out;
    const std::string echo = "'WE\\x0000\\x00CMAdmin\\x00VCwebvar\\x0042\\x00\\x03'";
    EXPECT_NE(out.find("echoA " + echo), std::string::npos) << out;
    EXPECT_NE(out.find("echoB " + echo), std::string::npos) << out;
    const std::string es =
        "'WE\\x0000\\x00ESAdmin\\x00ed\\x00rec\\x00col\\x00ts\\x0002s1\\x00s2\\x00\\x03'";
    EXPECT_NE(out.find("esA " + es), std::string::npos) << out;
    EXPECT_NE(out.find("esB " + es), std::string::npos) << out;
    EXPECT_NE(out.find("esbad None"), std::string::npos) << out;
    EXPECT_TRUE(unit.wait_for("fewer strings than it counts", 1, UNIT_STATE_MS));
    std::string log = unit.output();
    EXPECT_EQ(faults(log), 0u) << log;
}

TEST_F(WebWs, ServiceSessionHasNoAdministratorRights) {
    start({"websocket_service_session_id=svc0123456789"});
    // The first page request starts the websocket server.
    ASSERT_EQ(login("Admin", "pw1").size(), 16u);
    std::string out = client("refused Admin svc0123456789");
    // The refusal is answered to the page alone, with its reason; no echo.
    EXPECT_NE(out.find("reply 'WE\\x0000\\x00CNAdmin\\x00NPuser_3\\x00only an administrator "
                       "may run it from a page\\x00\\x03'"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("\\x00CMAdmin"), std::string::npos) << out;
    const std::string admin_only = ": refused, only an administrator may run it from a page";
    EXPECT_TRUE(unit.wait_for(admin_only, 5, UNIT_STATE_MS));
    std::string log = unit.output();
    // One refusal a record, naming it and the session's user.
    auto refused = [&](const std::string &code) {
        for (size_t at = log.find(code + " record \""); at != std::string::npos;
             at = log.find(code + " record \"", at + 1)) {
            std::string line = log.substr(at, log.find('\n', at) - at);
            if (line.find(admin_only) != std::string::npos &&
                line.find("(web, Admin)") != std::string::npos)
                return true;
        }
        return false;
    };
    for (const char *code : {"NP", "PI", "AI", "DI", "VC"})
        EXPECT_TRUE(refused(code)) << code << log;
    EXPECT_EQ(log.find("svc0123456789"), std::string::npos);
    EXPECT_EQ(faults(log), 0u) << log;
}

TEST_F(WebWs, PageWithKeepalivePingsStaysOpen) {
    start();
    std::string id = login("Admin", "pw1");
    ASSERT_EQ(id.size(), 16u);
    std::string out = client("keepalive Admin " + id + " 45");
    EXPECT_NE(out.find("open True status True"), std::string::npos) << out;
    EXPECT_EQ(faults(unit.output()), 0u);
}
