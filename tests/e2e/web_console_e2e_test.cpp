// Record series and queries on the real binary, spoken by Python's websockets client as a page
// would: status-device texts built from memory, clock records read from the store, each whole in
// a numbered series; a "QR" for a device that does not exist is warned about and not answered.
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// Prints every reply of each series asked for, then the answer to a query for no device.
const char *const CLIENT = R"PY(
async def series(ws, user, code):
    # Every reply of one "CR" series: the replies up to the one whose count is its total.
    await ws.send(HEAD + "CR" + user + "\0T\0" "001" + code + "\0\x03")
    got = []
    while True:
        # The buffer task serves requests once its start-up work has gone quiet.
        m = await next_reply(ws, 20)
        if m is None:
            return got
        got.append(m)
        head = m.split("\0")[1]
        count, total = head[3:7], head[8:12]
        if count == total:
            return got

async def main():
    user, session, codes = sys.argv[1], sys.argv[2], sys.argv[3:]
    await listening()
    async with connect(user, session) as a:
        for code in codes:
            for m in await series(a, user, code):
                print(code, repr(m))
        await a.send(HEAD + "QR" + user + "\0SR01NOSUCH\0x\0\x03")
        print("QR", repr(await next_reply(a, 2)))

asyncio.run(main())
)PY";

class WebConsole : public ::testing::Test {
protected:
    Unit unit;
    std::string script;

    void start() {
        script = unit.root + "/cwd/ws_console_client.py";
        write_client(script, CLIENT);
        cfgtool("write '" + unit.record_path("SD.CFG") +
                "' SD 'u:110051\\x00L0010CAM5\\x0000' 'u:111261\\x00L0010CAM9\\x0000'");
        cfgtool("write '" + unit.record_path("SC.CFG") +
                "' SC 'u:110051\\x00AC(xG)LIN(1)CAM 5\\x00FFFFFFFF'");
        cfgtool("write '" + unit.record_path("CS.CFG") +
                "' CS 'u:CLK1\\x00100002400000000\\x00\\x00'");
        // The display on port 1: no serial console there.
        unit.start({admin_password_argument("pw1"), "console1_enable=off"});
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    }
};

} // namespace

TEST_F(WebConsole, SeriesFromMemoryAndStoreAndAQueryForNothing) {
    start();
    std::string id = login("Admin", "pw1");
    ASSERT_EQ(id.size(), 16u) << unit.output();
    std::string out = run_client(script, "Admin " + id + " SC CS");
    // Two devices, the second without a text of its own; one clock record.
    const std::string head = "'WE\\x0004,0001,0001\\x0000\\x00CM\\x00";
    EXPECT_NE(
        out.find(
            "SC 'WE\\x0004,0001,0002\\x0000\\x00CM\\x00SC110051\\x00AC(xG)LIN(1)CAM 5\\x00\\x03'"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("CS " + head + "CSCLK1\\x00"), std::string::npos) << out;
    EXPECT_NE(out.find("QR None"), std::string::npos) << out;
    EXPECT_TRUE(unit.wait_for("SR request: status device not found: ", 1, UNIT_STATE_MS));
    std::string log = unit.output();
    EXPECT_EQ(faults(log), 0u) << log;
}
