// The websocket channel on the real binary, spoken by Python's websockets client as a browser
// page would: log in over HTTP, open "qr.zeb.<user>.<session>", receive the status message, run
// a "CM" record and get its echo on every open page, relay "ES"; a connection of the service
// session id gets no administrator rights; a page with keepalive pings stays open.
#include <crypt.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using namespace zeb_test;

namespace {

// The client side: modes "cm", "refused" and "keepalive"; prints one line per fact it saw.
const char *const CLIENT = R"PY(
import asyncio, sys, websockets

URI = "ws://127.0.0.1:3000/"
HEAD = "WE\0" "00\0"

async def next_reply(ws, seconds):
    # The next message that is not the status message; None when none comes in time.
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
    # The server starts with the first page request; wait (bounded) until it takes connections.
    for _ in range(100):
        try:
            _, w = await asyncio.open_connection("127.0.0.1", 3000)
            w.close()
            return
        except OSError:
            await asyncio.sleep(0.1)

async def main():
    mode, user, session = sys.argv[1], sys.argv[2], sys.argv[3]
    proto = "qr.zeb.%s.%s" % (user, session)
    await listening()
    if mode == "cm":
        async with websockets.connect(URI, subprotocols=[proto]) as a, \
                   websockets.connect(URI, subprotocols=["qr.zeb.admin." + session]) as b:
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
        async with websockets.connect(URI, subprotocols=[proto]) as a:
            for record in ["NPuser_3\0intruder\0\0" "0\0",
                           "PI~WEBCONSOLE\0~UDef\0intruder\0" + "x" * 64,
                           "PI~WEBCONSOLE\0~UPwd\0Admin\0" + "y" * 64,
                           "AI5\0", "DIx\0", "VC_SYSVAR_RESTART\0" "1\0"]:
                await a.send(HEAD + "CM" + user + "\0" + record + "\x03")
            print("reply", repr(await next_reply(a, 3)))
    elif mode == "keepalive":
        async with websockets.connect(URI, subprotocols=[proto], ping_interval=20) as a:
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

class WebWs : public ::testing::Test {
protected:
    Unit unit;
    std::string script;

    void start(std::vector<std::string> args = {}) {
        script = unit.root + "/cwd/ws_client.py";
        std::ofstream(script) << CLIENT;
        struct crypt_data data = {};
        char salt[64];
        ASSERT_NE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt), nullptr);
        args.push_back(std::string("w_default_admin_pass=") + crypt_r("pw1", salt, &data));
        unit.start(args);
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    }
    // Logs in as the administrator over HTTP; the session id the page gives.
    std::string login() {
        std::string page;
        run("curl -s http://127.0.0.1/"); // the first page request starts the websocket server
        poll_until(
            [&] {
                page = run("curl -s -d 'au=Admin&ap=pw1' http://127.0.0.1/windex.html");
                return page.find("name=\"_se\"") != std::string::npos;
            },
            UNIT_STATE_MS);
        std::smatch m;
        if (!std::regex_search(page, m, std::regex("name=\"_se\" value=\"([0-9a-f]{16})\"")))
            return "";
        return m[1];
    }
    std::string client(const std::string &args) {
        return run(std::string(ZEB_PYTHON) + " '" + script + "' " + args);
    }
};

} // namespace

TEST_F(WebWs, LoginOpenStatusRecordEchoAndEditStatus) {
    start();
    std::string id = login();
    ASSERT_EQ(id.size(), 16u) << unit.output();
    std::string out = client("cm Admin " + id);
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
    ASSERT_EQ(login().size(), 16u); // the first page request starts the websocket server
    std::string out = client("refused Admin svc0123456789");
    EXPECT_NE(out.find("reply None"), std::string::npos) << out;
    EXPECT_TRUE(unit.wait_for("record refused: administrator only", 5, UNIT_STATE_MS));
    std::string log = unit.output();
    for (const char *code : {"NP", "PI", "AI", "DI", "VC"})
        EXPECT_NE(log.find(std::string("Web: ") + code + " record refused: administrator only"),
                  std::string::npos)
            << code << log;
    EXPECT_EQ(log.find("svc0123456789"), std::string::npos);
    EXPECT_EQ(faults(log), 0u) << log;
}

TEST_F(WebWs, PageWithKeepalivePingsStaysOpen) {
    start();
    std::string id = login();
    ASSERT_EQ(id.size(), 16u);
    std::string out = client("keepalive Admin " + id + " 45");
    EXPECT_NE(out.find("open True status True"), std::string::npos) << out;
    EXPECT_EQ(faults(unit.output()), 0u);
}
