// The compact NVISION router reader in the real binary: ZEB88V1 in a network namespace of the
// test's own (10.62.0.1), the fake compact router (tests/peers/fake_nvudp.cpp) in a second one
// on a veth pair at 10.62.0.2, both on UDP 5194. Through the console port: router NVC with CAM7,
// CAM9 and MON1 (destination 5, level 1) and a TSL 5.0 UDP display reading MON1. The new output
// is queried once and its answer reaches the display; a destination status the router sends
// unasked changes it within 3 s.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "support/netns.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

#ifndef ZEB_FAKE_NVUDP
#define ZEB_FAKE_NVUDP "" // the build names the fake router; without it the test skips
#endif

std::vector<std::string> nvudp_records(int listener_port) {
    std::vector<std::string> r = {
        "DR10"
        "0A3E0002"
        "00000000"
        "3A"
        "010"
        "010"
        "NVC\0\0"s,
        input_record("NVC", "CAM7", "007[1]"),
        input_record("NVC", "CAM9", "009[1]"),
        output_record("NVC", "MON1", "005[1]", "10"),
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::MON1", "XPT(NVC::MON1)"))
        r.push_back(d);
    return r;
}

TEST(NvudpUnit, CompactRouterReachesADisplayOverItsNetwork) {
    if (std::string(ZEB_FAKE_NVUDP).empty())
        GTEST_SKIP() << "the fake compact router is not built";
    TestNet net;
    if (!net.ok() || !net.pair("10.62.0.1/24", "10.62.0.2/24") || !net.enter())
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    FakePeer router(ip_program(),
                    {"netns", "exec", net.peer_name(), ZEB_FAKE_NVUDP, "udp", "10.62.0.2",
                     "10.62.0.1", "1:5=7"},
                    unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());

    unit.start({"console1_enable=off"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(nvudp_records(listener.port())));

    // The new output's one status query (protocol 12, its sequence, 7 words, 0x5E, level 1,
    // destination 5, one destination), whose answer reaches the display.
    ASSERT_TRUE(listener.shows(shows_text(1, "NVC::CAM7"), 2 * UNIT_STATE_MS))
        << listener.last << "\n"
        << unit.output();
    EXPECT_TRUE(router.wait_for(" 00000007 0000005E 00000001 00000005 00000001\n", 1, 1000))
        << router.seen;

    // The router tells a change unasked, to the unit's 5194.
    listener.drain();
    router.say("set 1 5 9");
    EXPECT_TRUE(router.wait_for("ok set 1 5 9", 1, 2000)) << router.seen;
    EXPECT_TRUE(listener.shows(shows_text(1, "NVC::CAM9"), 3000)) << listener.last << "\n"
                                                                  << router.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
