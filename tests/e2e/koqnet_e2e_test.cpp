// The maker's networked display units in the real binary: the road's SW-P-08 router through
// the console port, two units "CR1-12" and "CR1-13" at 127.0.0.1 and 127.0.0.2 on one fake
// unit's port (tests/peers/fake_koqnet.cpp) and a frame "CR1::PGM0007" whose text reads the
// router's output. After the start-up wait both units read the null message, then the frame's
// message; a crosspoint change at the router reaches both as one message within a second.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

std::string unit_record(const std::string &address, int host, int port, const std::string &name) {
    char prefix[16];
    snprintf(prefix, sizeof prefix, "7F00000%X:%04X", host, port);
    return std::string("SD10") + address + '\0' + "N0010" + prefix + name + '\0' + "00";
}

#ifndef ZEB_FAKE_KOQNET
// The fake unit is built and named by tests/CMakeLists.txt.
#define ZEB_FAKE_KOQNET ""
#endif

TEST(KoqNetE2e, FrameFollowsTheRouterOnBothUnits) {
    if (!*ZEB_FAKE_KOQNET)
        GTEST_SKIP() << "no fake networked display unit built";
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer first(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.1", "0"}, unit.root + "/unit1.txt");
    ASSERT_TRUE(first.ready()) << first.seen;
    FakePeer second(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.2", std::to_string(first.port)},
                    unit.root + "/unit2.txt");
    ASSERT_TRUE(second.ready()) << second.seen;

    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send({
        swp08_router_record("VID", router.port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        unit_record("00011", 1, first.port, "CR1-12"),
        unit_record("00021", 2, first.port, "CR1-13"),
        std::string("SD10") + "00071" + '\0' + "O0010" + "CR1::PGM0007" + '\0' + "00",
        std::string("SC10") + "00071" + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF",
    }));

    const std::string null = "rx msg 0 {7S} {24S} \n";
    const std::string cam7 = "{1S}VID::CAM7{0S}\n";
    for (FakePeer *peer : {&first, &second}) {
        ASSERT_TRUE(peer->wait_for(null, 1, 20000)) << peer->seen << unit.output();
        ASSERT_TRUE(peer->wait_for(cam7, 1, 5000)) << peer->seen;
        EXPECT_LT(peer->seen.find(null), peer->seen.find(cam7)) << peer->seen;
    }
    EXPECT_TRUE(unit.wait_for("Koq3590e init done ", 1, 2000)) << unit.output();

    size_t marks[2] = {first.mark(), second.mark()};
    router.say("set 5 9");
    const std::string cam9 = "{1S}VID::CAM9{0S}\n";
    EXPECT_TRUE(first.wait_for(cam9, 1, 1500, marks[0])) << first.seen;
    EXPECT_TRUE(second.wait_for(cam9, 1, 1500, marks[1])) << second.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
