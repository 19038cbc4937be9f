// The information and debug log pages and the web terminal's keys on the real binary, spoken by
// Python's websockets client as a browser page would: the information page arrives as its
// letters, the debug log page starts with its style and then streams the unit's new log lines,
// among them the line that names who sent terminal keys.
#include <crypt.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using namespace zeb_test;

namespace {

// Prints one line per fact it saw.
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
    async with websockets.connect(URI, subprotocols=["qr.zeb.%s.%s" % (user, session)]) as a:
        head = HEAD + "HT" + user + "\0ZEREDUR\0"
        await a.send(head + "\x03")
        letters = ""
        while not letters.endswith("L"):
            m = await next_reply(a, 5)
            if m is None or not m.startswith(head):
                break
            letters += m[len(head)]
        print("info", letters)
        head = HEAD + "HT" + user + "\0ZEBDBGH\0"
        await a.send(head + "\x03")
        print("style", repr(await next_reply(a, 5)))
        await a.send(HEAD + "DBC" + user + "\0" "043414243\x03")
        line = HEAD + "HT\0ZEBDBGH\0A"
        loop = asyncio.get_running_loop()
        end = loop.time() + 10
        seen = False
        while not seen and loop.time() < end:
            m = await next_reply(a, 2)
            seen = m is not None and m.startswith(line) and \
                ("web terminal keys from " + user) in m
        print("keys line", seen)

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

} // namespace

TEST(WebDebug, PagesLogStreamAndTerminalKeys) {
    Unit unit;
    std::string script = unit.root + "/cwd/ws_debug_client.py";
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
        << page;
    std::string out = run(std::string(ZEB_PYTHON) + " '" + script + "' Admin " + m[1].str());
    EXPECT_NE(out.find("info TSCCCCCCCCCL"), std::string::npos) << out;
    EXPECT_NE(out.find("style 'WE\\x0000\\x00HTAdmin\\x00ZEBDBGH\\x00T{ \"background\": "
                       "\"black\", \"color\": \"white\", \"font\": \"normal 73% Courier\", "
                       "\"textAlign\": \"left\" }\\x00\\x03'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("keys line True"), std::string::npos) << out;
    std::string log = unit.output();
    EXPECT_NE(log.find("web terminal keys from Admin"), std::string::npos) << log;
    EXPECT_EQ(faults(log), 0u) << log;
}
