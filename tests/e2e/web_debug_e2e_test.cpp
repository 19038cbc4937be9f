// The information and debug log pages and the web terminal's keys on the real binary, spoken by
// Python's websockets client as a browser page would: the information page arrives as its
// letters, the debug log page starts with its style and then streams the unit's new log lines,
// among them the line that names who sent terminal keys. Log text that came from outside (a
// handshake's sub-protocol) reaches the page as text, never as markup, and the information
// page's links lead to this unit with the page's session.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// Prints one line per fact it saw.
const char *const CLIENT = R"PY(
import re

async def hostile():
    # A handshake whose user part is markup: refused, and logged.
    r, w = await asyncio.open_connection("127.0.0.1", 3000)
    w.write(b"GET / HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nUpgrade: websocket\r\n"
            b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            b"Sec-WebSocket-Protocol: qr.zeb.<svg/onload=alert(1)>.0123456789abcdef\r\n"
            b"Sec-WebSocket-Version: 13\r\n\r\n")
    await w.drain()
    print("hostile", (await asyncio.wait_for(r.read(200), 5))[:24])
    w.close()

async def main():
    user, session = sys.argv[1], sys.argv[2]
    await listening()
    await hostile()
    async with connect(user, session) as a:
        head = HEAD + "HT" + user + "\0ZEREDUR\0"
        await a.send(head + "\x03")
        letters = ""
        while not letters.endswith("L"):
            m = await next_reply(a, 5)
            if m is None or not m.startswith(head):
                break
            letters += m[len(head)]
            if letters.endswith("L"):
                for name in ("DEBUG.TXT", "ZEBARG.TXT"):
                    link = re.search(r"href='([^']*)'[^>]*>" + name, m)
                    print("link", name, link.group(1) if link else None)
        print("info", letters)
        head = HEAD + "HT" + user + "\0ZEBDBGH\0"
        await a.send(head + "\x03")
        print("style", repr(await next_reply(a, 5)))
        # Each log line is whole once the next one begins: the page's own messages and the
        # new lines after them carry it.
        await a.send(HEAD + "DBC" + user + "\0" "043414243\x03")
        line = HEAD + "HT\0ZEBDBGH\0A"
        loop = asyncio.get_running_loop()
        end = loop.time() + 10
        text = ""
        while loop.time() < end and not (
                "Validation Error!" in text and ("web terminal keys from " + user) in text):
            m = await next_reply(a, 2)
            if m is not None and (m.startswith(head) or m.startswith(line)):
                text += m[len(head) + 1:] if m.startswith(head) else m[len(line):]
        print("keys line", ("web terminal keys from " + user) in text)
        print("log has the line", "Validation Error!" in text)
        print("log markup", "<svg" in text)
        print("log as text", "&lt;svg/onload=alert(1)&gt;" in text)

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
    EXPECT_NE(out.find("hostile b'HTTP/1.1 400 Bad Request'"), std::string::npos) << out;
    EXPECT_NE(out.find("log has the line True"), std::string::npos) << out;
    EXPECT_NE(out.find("log markup False"), std::string::npos) << out;
    EXPECT_NE(out.find("log as text True"), std::string::npos) << out;
    // The links lead to this unit with the page's session, which the files need.
    EXPECT_NE(out.find("link DEBUG.TXT http://127.0.0.1/home/ZEBLOG/debug.txt?_se=" + id + "\n"),
              std::string::npos)
        << out;
    std::string args = "http://127.0.0.1/ZEBARG.TXT?_se=" + id;
    EXPECT_NE(out.find("link ZEBARG.TXT " + args + "\n"), std::string::npos) << out;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "webprio=0\n";
    EXPECT_EQ(run("curl -s --max-time 10 '" + args + "'"), "<pre>webprio=0\n</pre>\r\n");
    std::string log = unit.output();
    EXPECT_NE(log.find("web terminal keys from Admin"), std::string::npos) << log;
    EXPECT_EQ(faults(log), 0u) << log;
}
