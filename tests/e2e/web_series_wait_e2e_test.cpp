// A page's record series while records keep coming, on the real binary, spoken by Python's
// websockets client as a page would: the unit serves a series only once records have stopped
// coming for a while, and meanwhile its status message says they come (flag 2), so that a page
// can tell a series not yet served from one refused, which gets no answer at all.
#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "e2e/web_client.h"

using namespace zeb_test;

namespace {

// Sends a record on the console port every second for 10 s, asks for the routers' series a
// second after the first, and prints when the last record went, when the series' first reply
// came and the flags of every status message between the request and that reply.
const char *const CLIENT = R"PY(
import socket, time

def record(port):
    # One router record, the same each time: it is executed, and so it is activity.
    port.sendall(b"DR10" + b"0" * 16 + b"00010010" + b"R1\0\0\x03")

async def main():
    user, session = sys.argv[1], sys.argv[2]
    await listening()
    console = socket.create_connection(("127.0.0.1", 10014), timeout=5)
    console.sendall(b"ZZREG17\x03")
    async with connect(user, session) as ws:
        loop = asyncio.get_running_loop()
        start = loop.time()
        asked = answered = last = None
        flags = []
        while answered is None and loop.time() - start < 90:
            now = loop.time() - start
            if now < 10 and (last is None or now - last >= 1):
                record(console)
                last = now
            if asked is None and now >= 1:
                await ws.send(HEAD + "CR" + user + "\0T\0" "001DR\0\x03")
                asked = now
            try:
                m = await asyncio.wait_for(ws.recv(), 0.2)
            except asyncio.TimeoutError:
                continue
            if m.startswith("WS\0"):
                if asked is not None:
                    flags.append(int(m[3:5], 16))
            elif asked is not None and "\0CM\0DR" in m:
                answered = loop.time() - start
        print("last record %.1f" % last)
        print("answered %s" % ("%.1f" % answered if answered is not None else "never"))
        print("flags " + " ".join(str(f) for f in flags))
    console.close()

asyncio.run(main())
)PY";

} // namespace

TEST(WebSeriesWait, ASeriesWaitsForRecordsToStopAndTheStatusSaysTheyCome) {
    Unit unit;
    const std::string script = unit.root + "/cwd/ws_series_wait.py";
    write_client(script, CLIENT);
    unit.start({admin_password_argument("pw1"), "console1_enable=off"});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    std::string id = login("Admin", "pw1");
    ASSERT_EQ(id.size(), 16u) << unit.output();
    // The start-up's own quiet work (the GPI ports) holds series back too: it is over first.
    ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, UNIT_STATE_MS * 2)) << unit.output();

    std::istringstream out(run_client(script, "Admin " + id));
    std::string word, answered, flags_line;
    double last = -1;
    for (std::string line; std::getline(out, line);) {
        std::istringstream l(line);
        l >> word;
        if (word == "last")
            l >> word >> last;
        else if (word == "answered")
            l >> answered;
        else if (word == "flags")
            flags_line = line;
    }
    printf("%s", out.str().c_str());
    ASSERT_NE(answered, "") << out.str();
    ASSERT_NE(answered, "never") << flags_line << unit.output();
    // Served once the records stopped, never while they came.
    EXPECT_GT(std::stod(answered), last) << flags_line;
    // Meanwhile the status said that records come.
    bool said = false;
    std::istringstream f(flags_line.substr(flags_line.find(' ') + 1));
    for (int v; f >> v;)
        said = said || (v & 2);
    EXPECT_TRUE(said) << flags_line;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
