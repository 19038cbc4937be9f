// The maker's serial display units in the real binary: the road's SW-P-08 router through the
// console port, and a three-colour unit (serial 123456, section 1) on logical port 3 whose text
// reads the router's output, on a fake line of units (tests/peers/fake_koqunit.cpp) linked at
// the port's device path. After the start-up delay the line gets the port reset, the unit's
// identity and its message; a crosspoint change at the router gives one new message; removing
// the unit sends its identity removal; a start on the same root sends it all again.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

const std::string koq_address = "1234561";

std::vector<std::string> koq_road_records(int router_port, char type,
                                          const std::string &address = koq_address) {
    return {
        swp08_router_record("VID", router_port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        std::string("SD13") + address + '\0' + type + "0010" + "UMD1" + '\0' + "00",
        std::string("SC13") + address + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF",
    };
}

class KoqE2e : public ::testing::Test {
protected:
    void SetUp() override {
        router = std::make_unique<FakePeer>(ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7"},
                                            unit.root + "/router.txt");
        ASSERT_TRUE(router->ready()) << router->seen;
        line = std::make_unique<FakePeer>(
            ZEB_FAKE_KOQUNIT, std::vector<std::string>{"pty", unit.root + "/dev/ttyXR8"},
            unit.root + "/line.txt");
        ASSERT_TRUE(line->ready()) << line->seen;
    }
    bool line_shows(const std::string &what, size_t n, int ms, size_t from = 0) {
        return line->wait_for(what, n, ms, from);
    }

    Unit unit;
    std::unique_ptr<FakePeer> router, line;
};

TEST_F(KoqE2e, UnitFollowsTheRouterAndIsRemoved) {
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(koq_road_records(router->port, '1')));

    // About 10 s after the unit's set-up: the port reset (every section's id 0), the identity,
    // the message at least twice.
    ASSERT_TRUE(line_shows("rx id  1 0\n", 1, 20000)) << line->seen << unit.output();
    ASSERT_TRUE(line_shows("rx id 123456 1 ", 1, 5000)) << line->seen;
    const std::string cam7 = " {0F}VID::CAM7|{0F} |{0F} ||\n";
    ASSERT_TRUE(line_shows(cam7, 2, 8000)) << line->seen;
    EXPECT_TRUE(unit.wait_for("koq_msg startup done, sending IDs... ", 1, 2000)) << unit.output();
    EXPECT_TRUE(unit.wait_for("koq_msg IDs done ", 1, 2000)) << unit.output();
    EXPECT_EQ(line->count("rx marker"), 0u) << line->seen;

    // A crosspoint change: one new message within a second.
    size_t mark = line->mark();
    router->say("set 5 9");
    EXPECT_TRUE(line_shows(" {0F}VID::CAM9|{0F} |{0F} ||\n", 1, 1500, mark)) << line->seen;

    // Removed: the identity removal.
    mark = line->mark();
    ASSERT_TRUE(ConsoleClient().send(
        {std::string("SD13") + koq_address + '\0' + "1" + "0000" + "UMD1" + '\0' + "00"}));
    EXPECT_TRUE(line_shows("rx id 123456 1 0\n", 1, 5000, mark)) << line->seen;
    EXPECT_TRUE(unit.wait_for("exited", 1, 5000)) << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// The second family on row 116: a type-20 display (serial 123456, section A1) follows the
// router in its one line.
TEST_F(KoqE2e, SecondFamilyUnitFollowsTheRouter) {
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(koq_road_records(router->port, 'I', "123456A1")));
    ASSERT_TRUE(line_shows("rx id  1 0\n", 1, 20000)) << line->seen << unit.output();
    ASSERT_TRUE(line_shows("rx id 123456 1 ", 1, 5000)) << line->seen;
    ASSERT_TRUE(line_shows(" {170C}VID::CAM7||||\n", 1, 8000)) << line->seen;
    EXPECT_TRUE(unit.wait_for("koq9050 IDs done ", 1, 2000)) << unit.output();
    // A crosspoint change: one message; the background refresh is held off for a second after
    // it, so the same text does not follow at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    size_t mark = line->mark();
    auto changed = std::chrono::steady_clock::now();
    router->say("set 5 9");
    EXPECT_TRUE(line_shows(" {170C}VID::CAM9||||\n", 1, 3000, mark)) << line->seen;
    // The change reached the unit after it was said: nothing of the hold-off has run out yet.
    std::this_thread::sleep_until(changed + std::chrono::milliseconds(950));
    EXPECT_EQ(line->count(" {170C}VID::CAM9||||\n", mark), 1u) << line->seen;
    EXPECT_EQ(line->count("rx marker"), 0u) << line->seen;

    // An address of the section digit alone is not of the type's form: refused, and said so.
    ASSERT_TRUE(ConsoleClient().send(
        {std::string("SD13") + "1234562" + '\0' + "I" + "0010" + "UMD9" + '\0' + "00"}));
    EXPECT_TRUE(unit.wait_for("address 1234562 not of its type's form", 1, 5000)) << unit.output();

    // Removed, the port's last unit: its identity removal goes out before the port closes.
    mark = line->mark();
    ASSERT_TRUE(ConsoleClient().send(
        {std::string("SD13") + "123456A1" + '\0' + "I" + "0000" + "UMD1" + '\0' + "00"}));
    EXPECT_TRUE(line_shows("rx id 123456 1 0\n", 1, 5000, mark)) << line->seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST_F(KoqE2e, StartedAgainTheUnitIsSentAgain) {
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(koq_road_records(router->port, '1')));
    ASSERT_TRUE(line_shows(" {0F}VID::CAM7|", 1, 20000)) << line->seen << unit.output();
    ASSERT_TRUE(poll_until([&] { return records_stored(unit, {"DR", "SD", "SC"}); }, 10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    size_t mark = line->mark();
    unit.start();
    EXPECT_TRUE(line_shows("rx id 123456 1 ", 1, 25000, mark)) << line->seen << unit.output();
    EXPECT_TRUE(line_shows(" {0F}VID::CAM7|", 1, 8000, mark)) << line->seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
