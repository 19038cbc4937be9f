// The information and debug log pages and the web terminal's keys on the real binary, spoken by
// Python's websockets client as a browser page would: the information page arrives as its
// letters, the debug log page starts with its style and then streams the unit's new log lines,
// among them the line that names who sent terminal keys.
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// Prints one line per fact it saw.
const char *const CLIENT = R"PY(
async def main():
    user, session = sys.argv[1], sys.argv[2]
    await listening()
    async with connect(user, session) as a:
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

} // namespace

TEST(WebDebug, PagesLogStreamAndTerminalKeys) {
    Unit unit;
    std::string script = unit.root + "/cwd/ws_debug_client.py";
    write_client(script, CLIENT);
    unit.start({admin_password_argument("pw1")});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string id = login("Admin", "pw1");
    ASSERT_EQ(id.size(), 16u) << unit.output();
    std::string out = run_client(script, "Admin " + id);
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
