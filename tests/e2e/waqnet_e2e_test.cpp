// The real binary's console link over TCP and TM port on loopback: with "console2_enable=on"
// 10015 and 10013 listen, a router record sent on 10015 is stored where the outside reader
// finds it, and so is one a registered TM client sends behind "ZMSG0001".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"

using namespace zeb_test;

namespace {

bool listening(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string text((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
    char entry[32];
    snprintf(entry, sizeof entry, ":%04X 00000000:0000 0A", port);
    return text.find(entry) != std::string::npos;
}

bool stored(const Unit &unit, const std::string &name) {
    std::string dump = cfgtool("dump '" + unit.record_path("DR.CFG") + "' DR");
    return dump.find("used length=") != std::string::npos &&
           dump.find("010010" + name + "\\0") != std::string::npos;
}

} // namespace

TEST(WaqNetE2e, RecordsOnTheConsoleLinkAndTheTmPortAreStored) {
    Unit unit;
    unit.start({"console2_enable=on"});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(poll_until([] { return listening(10015) && listening(10013); }, 10000))
        << unit.output();

    int vexo = loopback_connect(10015);
    ASSERT_GE(vexo, 0);
    send_whole(vexo, local_router_record("RVEXO") + ETX);
    EXPECT_TRUE(poll_until([&] { return stored(unit, "RVEXO"); }, 10000)) << unit.output();

    int tm = loopback_connect(10013);
    ASSERT_GE(tm, 0);
    send_whole(tm, "ZZREG15" + ETX + "ZMSG0001" + local_router_record("RTM") + ETX);
    EXPECT_TRUE(poll_until([&] { return stored(unit, "RTM"); }, 10000)) << unit.output();
    close(vexo);
    close(tm);
    EXPECT_EQ(count(unit.output(), "FATAL"), 0u) << unit.output();
}
