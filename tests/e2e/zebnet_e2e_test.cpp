// Two units of the real binary on one unit network, each in a network namespace of its own at
// the ends of one veth pair: A (ID1, 10.77.0.1) reads an SW-P-08 router (the fake on A's
// loopback), B (ID2, 10.77.0.2) knows that router as unit 1's and shows one of its outputs on a
// TSL 5.0 display whose listener is on B's loopback; each names the other in its address file.
// The crosspoint crosses the unit network, a record typed at A's console port reaches B's files,
// and B killed and started again is brought up to date by A.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "e2e/unit.h"
#include "support/netns.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

constexpr WORD LISTENER_PORT = 40500; // B's display listener, in B's own namespace
// How long the link between two freshly started units may take to come up and refresh.
constexpr int LINK_UP_MS = 60000;

// Writes the records (each beginning with its two-letter code) into the unit's record files
// before it starts, one file per code.
void write_records(const Unit &unit, const std::vector<std::string> &records) {
    std::map<std::string, std::string> slots;
    for (const std::string &r : records)
        slots[r.substr(0, 2)] += " " + slot_argument(r.substr(2));
    for (const auto &[code, args] : slots) {
        // The identity files live in the system folder.
        std::string path = code == "DI"   ? unit.root + "/root/ZEBSYS/IP.ID"
                           : code == "AI" ? unit.root + "/root/ZEBSYS/ZEB.ID"
                                          : unit.record_path(code + ".CFG");
        std::string out = cfgtool("write '" + path + "' " + code + args + "; echo status=$?");
        ASSERT_NE(out.find("status=0"), std::string::npos) << code << ": " << out;
    }
}

// The router of unit 1 with its inputs and output, as both units hold it.
std::vector<std::string> router_records(int router_port) {
    return {swp08_router_record("VID", router_port), input_record("VID", "CAM7", "007[0]"),
            input_record("VID", "CAM9", "009[0]"), output_record("VID", "MON1", "005[0]", "10")};
}

// B's display: red while CAM7 is on MON1, green otherwise, the source as its text.
const auto shows_cam7 = shows_text(1, "VID::CAM7", 0xC4);
const auto shows_cam9 = shows_text(1, "VID::CAM9", 0xC8);

TEST(ZebnetE2e, CrosspointsRecordsAndARestartCrossTheUnitNetwork) {
    TestNet net;
    if (!net.ok() || !net.pair("10.77.0.1/24", "10.77.0.2/24") || !net.enter())
        GTEST_SKIP() << "no network namespaces here";

    // A: in the namespace the test runs in, with the fake router on its loopback.
    Unit a;
    FakePeer fake(ZEB_FAKE_SWP08, {"0", "5=7"}, a.root + "/fake.txt");
    ASSERT_TRUE(fake.ready()) << fake.seen;
    write_records(a, router_records(fake.port));
    write_records(a, {"DI20a4d000200000000"}); // B, so that A connects to it
    std::ofstream(a.root + "/root/ZEBSYS/ZEBARG.TXT") << "cfg_transfer=expansion\n";

    // B: started in the other namespace, its display listener there.
    Unit b;
    b.binary = ip_program();
    b.argv0 = "ip";
    std::vector<std::string> b_args = {"netns", "exec", net.peer_name(), ZEB_BINARY};
    write_records(b, {"AIID2", "DI10a4d000100000000"}); // A is a unit B knows
    write_records(b, router_records(fake.port));
    std::vector<std::string> display =
        tsl5_display_records(LISTENER_PORT, 1, "STUDIO::MON1",
                             "IF(EQ(XPT(VID::MON1),VID::CAM7),AC(1),AC(2))XPT(VID::MON1)");
    for (std::string &d : display)
        d[2] = '2'; // B's own display
    write_records(b, display);
    Tsl5Listener listener;
    close(listener.peer.fd);
    listener.peer.fd = net.peer_socket(LISTENER_PORT);
    listener.peer.port = LISTENER_PORT;
    ASSERT_TRUE(listener.ok());

    a.start();
    b.start(b_args);
    ASSERT_TRUE(a.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << a.output();
    ASSERT_TRUE(b.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << b.output();

    // 1. The refresh after link-up shows the fake's first source at B; a switch at the router
    // follows within 3 s.
    ASSERT_TRUE(listener.shows(shows_cam7, LINK_UP_MS)) << "last: " << listener.last << "\nA:\n"
                                                        << a.output() << "\nB:\n"
                                                        << b.output();
    listener.drain();
    fake.say("set 5 9");
    EXPECT_TRUE(listener.shows(shows_cam9, 3000)) << "last: " << listener.last << "\nA:\n"
                                                  << a.output() << "\nB:\n"
                                                  << b.output();

    // 2. A record typed at A's console port is shared with the running peer and stored there.
    ASSERT_TRUE(ConsoleClient().send("DNVID\0MON1\0"
                                     "2fa0Mon\0Monitor One\0"
                                     "03fe"s));
    EXPECT_TRUE(poll_until(
        [&] {
            return cfgtool("dump '" + b.record_path("DN.CFG") + "' DN").find("Monitor One") !=
                   std::string::npos;
        },
        5000))
        << cfgtool("dump '" + b.record_path("DN.CFG") + "' DN") << "\nA:\n"
        << a.output() << "\nB:\n"
        << b.output();

    // 3. B killed and started again: the link comes back and A brings B's display up to date.
    kill(b.pid, SIGKILL);
    b.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(b.output()), 0u) << b.output();
    listener.drain();
    b.start(b_args);
    EXPECT_TRUE(listener.shows(shows_cam9, 40000)) << "last: " << listener.last << "\nA:\n"
                                                   << a.output() << "\nB:\n"
                                                   << b.output();

    EXPECT_EQ(faults(a.output()), 0u) << a.output();
    EXPECT_EQ(faults(b.output()), 0u) << b.output();
}

} // namespace
