// The device-port view on the real binary: a display on a serial port (a pseudo-terminal stands
// in for the line) gets its channel when the unit sets it up, and a page that asks with "CQ" "D"
// over the websocket receives its definition; an "IR" request is answered by the tally task.
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// Sends one request as "Admin" and prints every message that is not the status message, for
// the seconds given, one repr per line.
const char *const CLIENT = R"PY(
async def main():
    session, request, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    await listening()
    async with connect("Admin", session) as ws:
        await ws.send(HEAD + request.encode().decode("unicode_escape") + "\x03")
        for m in await replies(ws, seconds):
            print("got", repr(m))

asyncio.run(main())
)PY";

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
    write_client(script, CLIENT);

    // No serial console: the display holds port 1.
    unit.start({admin_password_argument("pw1"), "console1_enable=off"});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();

    const std::string session = login("Admin", "pw1");
    ASSERT_EQ(session.size(), 16u) << unit.output();

    std::string out = run_client(script, session + " 'CQAdmin\\0D' 3");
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
    // One definition of the display's port; link-state updates ("CX") of the port may come
    // besides, and definitions of the unit's other ports (the debug port's).
    EXPECT_EQ(count(out, R"(\x00CD\x0001COM01\x00)"), 1u) << out;

    // The tally task answers an information request about the displays: the display, then the
    // empty reply that ends the answer.
    out = run_client(script, session + " 'IRsrc-umd\\0M\\0abc' 3");
    EXPECT_EQ(count(out, R"(got 'WE\x0000\x00IR\x00)"), 2u) << out;
    EXPECT_NE(out.find(R"(got 'WE\x0000\x00IR\x00\x00\x0000\x00\x03')"), std::string::npos) << out;
    std::string log = unit.output();
    EXPECT_EQ(faults(log), 0u) << log;
    close(master);
    close(slave);
}
