// Multiviewer windows in the real binary: the road's SW-P-08 router through the console port,
// two VIPNET windows "MV1::UMD1" and "MV1::UMD2" at one multiviewer endpoint (one connection of
// a fake multiviewer, tests/peers/fake_koqnet.cpp) and a row-128 window "CAM5" of the default
// port "XUNNET~" at another, the first and the last reading the router's output. After the
// multiviewers' start-up wait each endpoint reads the null message, then its windows; a
// crosspoint change at the router reaches both within a second. One start of the binary: the
// start-up wait runs its full 30 s there.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

#ifndef ZEB_FAKE_KOQNET
// The fake multiviewer is built and named by tests/CMakeLists.txt.
#define ZEB_FAKE_KOQNET ""
#endif

// An SD record of a window at 127.0.0.host:port; type 'Q' is VIPNET, 'U' the row-128 type.
std::string window_record(char type, const std::string &address, int host, int port,
                          const std::string &name) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "7F00000%X:%04X", host, port);
    return std::string("SD10") + address + '\0' + type + "0010" + prefix + name + '\0' + "00";
}

std::string count_of(const std::string &seen, const std::string &what) {
    size_t n = 0;
    for (size_t at = seen.find(what); at != std::string::npos; at = seen.find(what, at + 1))
        n++;
    return std::to_string(n);
}

TEST(VipNetE2e, WindowsFollowTheRouterOnBothRows) {
    if (!*ZEB_FAKE_KOQNET)
        GTEST_SKIP() << "no fake multiviewer built";
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer mv(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}, unit.root + "/mv1.txt");
    ASSERT_TRUE(mv.ready()) << mv.seen;
    FakePeer xun(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.2", "0"}, unit.root + "/xun.txt");
    ASSERT_TRUE(xun.ready()) << xun.seen;

    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send({
        swp08_router_record("VID", router.port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        window_record('Q', "00011", 1, mv.port, "MV1::UMD1"),
        window_record('Q', "00021", 1, mv.port, "MV1::UMD2"),
        window_record('U', "00031", 2, xun.port, "CAM5"),
        std::string("SC10") + "00011" + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF",
        std::string("SC10") + "00031" + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF",
    }));

    // Nothing goes out before the start-up wait ends (30 s after the port's task started).
    const std::string null = "rx msg 0 {7S} {24S} \n";
    const std::string cam7 = "{1S}VID::CAM7{0S}\n";
    for (FakePeer *peer : {&mv, &xun}) {
        ASSERT_TRUE(peer->wait_for(null, 1, 45000)) << peer->seen << unit.output();
        ASSERT_TRUE(peer->wait_for(cam7, 1, 5000)) << peer->seen;
        EXPECT_LT(peer->seen.find(null), peer->seen.find(cam7)) << peer->seen;
    }
    // The two windows of one endpoint share its one connection; the second one's text is
    // empty, and it goes out addressed to its own window.
    EXPECT_TRUE(mv.wait_for("rx msg 2 {0I}{1S} {0S}\n", 1, 10000)) << mv.seen;
    EXPECT_EQ(count_of(mv.seen, "conn\n"), "1") << mv.seen;

    size_t marks[2] = {mv.mark(), xun.mark()};
    // The change follows as soon as the reader has it; the bound only leaves room for a
    // loaded machine (how fast it goes is the road benchmark's to measure).
    router.say("set 5 9");
    const std::string cam9 = "{1S}VID::CAM9{0S}\n";
    EXPECT_TRUE(mv.wait_for(cam9, 1, 10000, marks[0])) << mv.seen;
    EXPECT_TRUE(xun.wait_for(cam9, 1, 10000, marks[1])) << xun.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
