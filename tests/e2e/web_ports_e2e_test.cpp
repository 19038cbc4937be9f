// The device-port view on the real binary: a display on a serial port (a pseudo-terminal stands
// in for the line) gets its channel when the unit sets it up, and a page that asks with "CQ" "D"
// over the websocket receives its definition; an "IR" request is answered by the tally task.
#include <crypt.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using namespace zeb_test;

namespace {

// Sends one request as "Admin" and prints every message that is not the status message, for
// the seconds given, one repr per line.
const char *const CLIENT = R"PY(
import asyncio, sys, websockets

URI = "ws://127.0.0.1:3000/"

async def listening():
    for _ in range(100):
        try:
            _, w = await asyncio.open_connection("127.0.0.1", 3000)
            w.close()
            return
        except OSError:
            await asyncio.sleep(0.1)

async def main():
    session, request, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    await listening()
    async with websockets.connect(URI, subprotocols=["qr.zeb.Admin." + session]) as ws:
        await ws.send("WE\0" "00\0" + request.encode().decode("unicode_escape") + "\x03")
        loop = asyncio.get_running_loop()
        end = loop.time() + seconds
        while loop.time() < end:
            try:
                m = await asyncio.wait_for(ws.recv(), end - loop.time())
            except asyncio.TimeoutError:
                break
            if not m.startswith("WS\0"):
                print("got", repr(m))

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

TEST(WebPortsE2e, SerialDisplayDefinitionAndInformationReachThePage) {
    Unit unit;
    // Every serial line of the unit is the one pseudo-terminal: the display's port opens it.
    int master = -1, slave = -1;
    char pty_name[128] = "";
    ASSERT_EQ(openpty(&master, &slave, pty_name, nullptr, nullptr), 0);
    std::filesystem::create_directories(unit.root + "/dev");
    for (int n = 0; n <= 15; n++)
        std::filesystem::create_symlink(pty_name, unit.root + "/dev/ttyXR" + std::to_string(n));
    // A TSL display on physical serial port 1 of this unit (1 without an identity file).
    cfgtool("write '" + unit.record_path("SD.CFG") + "' SD 'u:11C1\\0L0010CAM\\0'");
    const std::string script = unit.root + "/cwd/ws_client.py";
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
        << page << unit.output();
    const std::string session = m[1];

    std::string out =
        run(std::string(ZEB_PYTHON) + " '" + script + "' " + session + " 'CQAdmin\\0D' 3");
    // "CD", unit 01, port COM01, instance 01, a display (04) on serial port 1 (01); after the
    // model's names, the link's run state, one address: port 01, its format and its name.
    const std::string head = R"(got 'WE\x0000\x00CD\x0001COM01\x00010401)";
    size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out << unit.output();
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    EXPECT_TRUE(
        std::regex_search(line, std::regex(R"(\\x00[0-9a-f]{4}0101[^\\]*\\x00COM01\\x00\\x03'$)")))
        << line;
    // One definition; link-state updates ("CX") of the port may come besides.
    EXPECT_EQ(count(out, R"(\x00CD\x00)"), 1u) << out;

    // The tally task answers an information request about the displays: the display, then the
    // empty reply that ends the answer.
    out =
        run(std::string(ZEB_PYTHON) + " '" + script + "' " + session + " 'IRsrc-umd\\0M\\0abc' 3");
    EXPECT_EQ(count(out, R"(got 'WE\x0000\x00IR\x00)"), 2u) << out;
    EXPECT_NE(out.find(R"(got 'WE\x0000\x00IR\x00\x00\x0000\x00\x03')"), std::string::npos) << out;
    std::string log = unit.output();
    EXPECT_EQ(faults(log), 0u) << log;
    close(master);
    close(slave);
}
