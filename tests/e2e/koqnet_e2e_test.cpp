// The maker's networked display units in the real binary: the road's SW-P-08 router through
// the console port, two units "CR1-12" and "CR1-13" at 127.0.0.1 and 127.0.0.2 on one fake
// unit's port (tests/peers/fake_koqnet.cpp) and a frame "CR1::PGM0007" whose text reads the
// router's output. After the start-up wait both units read the null message, then the frame's
// message; a crosspoint change at the router reaches both as one message within a second. A
// unit that stops reading is not written the changes it misses, only their end.
#include <chrono>
#include <string>
#include <thread>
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

// One of the port's two units stops reading (its receive buffer 2 KB) while the router changes
// again and again: its neighbour shows every change, the stalled unit is written no more than a
// small backlog beyond what its window took, and once it reads again every frame ends on the
// router's last source.
TEST(KoqNetE2e, AUnitThatStopsReadingIsNotWrittenItsOutage) {
    if (!*ZEB_FAKE_KOQNET)
        GTEST_SKIP() << "no fake networked display unit built";
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer first(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.3", "0"}, unit.root + "/unit1.txt");
    ASSERT_TRUE(first.ready()) << first.seen;
    FakePeer second(ZEB_FAKE_KOQNET, {"tcp", "127.0.0.4", std::to_string(first.port), "2048"},
                    unit.root + "/unit2.txt");
    ASSERT_TRUE(second.ready()) << second.seen;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    constexpr int FRAMES = 40, CHANGES = 16;
    std::vector<std::string> records = {
        swp08_router_record("VID", router.port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        input_record("VID", "CAM8", "008[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        unit_record("09011", 3, first.port, "CR2-12"),
        unit_record("09021", 4, first.port, "CR2-13"),
    };
    for (int id = 1; id <= FRAMES; id++) {
        char address[16], name[24];
        snprintf(address, sizeof address, "%04d1", id);
        snprintf(name, sizeof name, "CR2::PGM%04d", id);
        records.push_back(std::string("SD10") + address + '\0' + "O0010" + name + '\0' + "00");
        records.push_back(std::string("SC10") + address + '\0' + "XPT(VID::MON1)" + '\0' +
                          "FFFFFFFF");
    }
    ASSERT_TRUE(ConsoleClient().send(records));
    // Whether every frame's last message from the mark on shows the source.
    auto all_show = [](FakePeer &peer, const std::string &source, size_t mark) {
        peer.mark();
        std::vector<bool> on(FRAMES + 1, false);
        const std::string &seen = peer.seen;
        for (size_t at = seen.find("rx msg ", mark); at != std::string::npos;
             at = seen.find("rx msg ", at + 1)) {
            size_t end = seen.find('\n', at);
            if (end == std::string::npos)
                break;
            int id = atoi(seen.c_str() + at + 7);
            if (id >= 1 && id <= FRAMES)
                on[id] = seen.substr(at, end - at).ends_with("{1S}VID::" + source + "{0S}");
        }
        for (int id = 1; id <= FRAMES; id++)
            if (!on[id])
                return false;
        return true;
    };
    auto wait_all = [&](FakePeer &peer, const std::string &source, size_t mark, int ms) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
             std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            if (all_show(peer, source, mark))
                return true;
        return all_show(peer, source, mark);
    };
    for (FakePeer *peer : {&first, &second})
        ASSERT_TRUE(wait_all(*peer, "CAM7", 0, 30000)) << peer->seen << unit.output();

    second.say("stall");
    ASSERT_TRUE(second.wait_for("ok stall\n", 1, 5000)) << second.seen;
    // The changes turn MON1 over between CAM9 and CAM7, and the last goes to CAM8: what the
    // stalled unit holds and is written of the turns shows CAM7 and CAM9 on every frame many
    // times over on the way, so only CAM8 on every frame says it has read to the end.
    std::string source = "CAM7";
    for (int change = 1; change <= CHANGES; change++) {
        source = change == CHANGES ? "CAM8" : change % 2 ? "CAM9" : "CAM7";
        size_t mark = first.mark();
        router.say(change == CHANGES ? "set 5 8" : change % 2 ? "set 5 9" : "set 5 7");
        ASSERT_TRUE(wait_all(first, source, mark, 10000))
            << "change " << change << ": " << first.seen.substr(mark);
    }
    size_t mark = second.mark();
    second.say("read");
    ASSERT_TRUE(second.wait_for("ok read\n", 1, 5000, mark)) << second.seen;
    int waiting = atoi(second.seen.c_str() + second.seen.find("waiting ", mark) + 8);
    EXPECT_TRUE(wait_all(second, source, mark, 20000)) << second.seen.substr(mark);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // What waited in its buffer, the unit's backlog of 2 KB beyond it and each frame's latest
    // (a message has 23 bytes at least), and a few of the background refresh meanwhile.
    size_t messages = second.count("rx msg ", mark);
    EXPECT_LE(messages, static_cast<size_t>((waiting + 2048 + 64) / 23 + FRAMES + 20))
        << "waiting " << waiting << ": " << second.seen.substr(mark);
    EXPECT_TRUE(all_show(second, source, mark)) << second.seen.substr(mark);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
