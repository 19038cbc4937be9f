// The global network in the real binary (both units keep the default unit number 1, with which
// the router record "DR1..." is S's own): unit S serves router VID, read from a fake SW-P-08
// router; unit C, in a namespace of its own, names S in its "GNDF.TXT" and has a TSL 5.0 display
// whose expression reads VID::MON1, so VID is a router C must obtain. After the hold-off the
// display shows the router's current source, and a switch at the router reaches it. A unit
// without "GNDF.TXT" opens no global network port.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "support/netns.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// Moves the calling thread into the named namespace.
bool enter_ns(const std::string &name) {
    int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// The display at index 1 shows the named source of VID (by either of its names).
std::function<bool(const Tsl5Message &)> shows_source(const std::string &name,
                                                      const std::string &number) {
    return [=](const Tsl5Message &m) {
        return m.index == 1 && (m.text == "VID::" + name || m.text == "VID::" + number);
    };
}

bool listening_on_10004() {
    std::ifstream tcp("/proc/net/tcp");
    std::string text((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
    return text.find(":2714 00000000:0000 0A") != std::string::npos;
}

} // namespace

TEST(GblnetE2e, ServedRouterReachesAClientUnitsDisplay) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.pair("10.77.5.1/24", "10.77.5.2/24"));
    ASSERT_TRUE(net.enter());

    // S, in the peer namespace, with the fake router beside it.
    ASSERT_TRUE(enter_ns(net.peer_name()));
    Unit s;
    // S serves only, and names C as a unit of its global network, so that it takes C's link.
    std::ofstream(s.root + "/root/ZEBSYS/GNDF.TXT") << "--\n--\nserver only\n10.77.5.1;G\n";
    FakePeer fake(ZEB_FAKE_SWP08, {"0", "5=7"}, s.root + "/fake.txt");
    ASSERT_TRUE(fake.ready()) << fake.seen;
    s.start();
    ASSERT_TRUE(s.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << s.output();
    ASSERT_TRUE(ConsoleClient().send(
        {swp08_router_record("VID", fake.port), input_record("VID", "CAM7", "007[0]"),
         input_record("VID", "CAM9", "009[0]"), output_record("VID", "MON1", "005[0]", "10")}));
    ASSERT_TRUE(poll_until(listening_on_10004, 10000)) << s.output();

    // C, in the unit namespace, the test's own.
    ASSERT_TRUE(net.enter());
    Unit c;
    std::ofstream(c.root + "/root/ZEBSYS/GNDF.TXT") << "--\n--\n10.77.5.2\n";
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    c.start();
    ASSERT_TRUE(c.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << c.output();
    ASSERT_TRUE(ConsoleClient().send(
        tsl5_display_records(listener.port(), 1, "STUDIO::MON1", "XPT(VID::MON1)")))
        << c.output();

    // The hold-off (90 s) and the node tasks' start (75 s), then the first exchange.
    EXPECT_TRUE(listener.shows(shows_source("CAM7", "007[0]"), 150000))
        << "last: " << listener.last << "\nC:\n"
        << c.output() << "\nS:\n"
        << s.output();
    fake.say("set 5 9");
    EXPECT_TRUE(listener.shows(shows_source("CAM9", "009[0]"), 3000))
        << "last: " << listener.last << "\nC:\n"
        << c.output();
    EXPECT_EQ(faults(c.output()), 0u) << c.output();
    EXPECT_EQ(faults(s.output()), 0u) << s.output();
}

// Without "GNDF.TXT" nothing listens on the global network's port.
TEST(GblnetE2e, NoDefinitionFileNoPort) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.enter());
    Unit unit;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(unit.wait_for("GNDF not found ", 1, 1000)) << unit.output();
    EXPECT_FALSE(listening_on_10004());
}
