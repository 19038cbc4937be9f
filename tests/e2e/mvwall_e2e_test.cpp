// Barco walls and the XUN-16 multiviewer in the real binary, on the road's SW-P-08 router
// through the console port. Barco: a wall "WALL1" at 127.0.0.21 whose fake (tests/peers/
// fake_barco.py) lists MOD1 and MOD2 at 127.0.0.22 and 127.0.0.23, and a source "WALL1::MOD1.1"
// (its record names "WALL1::MOD1", the unit adds the section) reading the router's output. XUN-16:
// the fake chassis (tests/peers/fake_xun16.py) at 10.200.0.2:10001 in a network namespace of the
// test's own, joined to the unit's by a veth pair, so the unit never reaches its own remote
// terminal on 10001; chassis "MV1" and frame "MV1::7.1". A crosspoint change reaches the wall's
// module and the frame; both come back after the unit is stopped and started again on its root.
// A chassis silent or reading nothing for a while gets its frames' latest state when it is back.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "support/netns.h"

using namespace zeb_test;

namespace {

std::string mv_device(const std::string &address, const std::string &type,
                      const std::string &name) {
    return "SD10" + address + '\0' + type + "0010" + name + '\0' + "00";
}

std::string mv_text(const std::string &address, const std::string &expression) {
    return "SC10" + address + '\0' + expression + '\0' + "FFFFFFFF";
}

std::vector<std::string> mv_router(int port) {
    return {swp08_router_record("VID", port), input_record("VID", "CAM7", "007[0]"),
            input_record("VID", "CAM9", "009[0]"), output_record("VID", "MON1", "005[0]", "10")};
}

// Stops the unit once its records are stored and starts it again on the same root.
void mv_restart(Unit &unit, const std::vector<std::string> &codes) {
    ASSERT_TRUE(poll_until([&] { return records_stored(unit, codes); }, 10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    unit.start();
}

TEST(BarcoE2e, SourceOnTheWallFollowsTheRouter) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer wall(ZEB_PYTHON,
                  {ZEB_TEST_SOURCE_DIR "/peers/fake_barco.py", "127.0.0.21", "MOD1=127.0.0.22",
                   "MOD2=127.0.0.23"},
                  unit.root + "/wall.txt");
    ASSERT_TRUE(wall.ready()) << wall.seen;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    std::vector<std::string> records = mv_router(router.port);
    records.push_back(mv_device("00011", "G", "7F000015WALL1"));
    records.push_back(mv_device("00071", "H", "WALL1::MOD1")); // the source "WALL1::MOD1.1"
    records.push_back(mv_text("00071", "XPT(VID::MON1)AC(2)"));
    // A second source of the module, named by its record.
    records.push_back(mv_device("00081", "H", "WALL1::MOD1.5"));
    records.push_back(mv_text("00081", "XPT(VID::MON1)AC(2)"));
    ASSERT_TRUE(ConsoleClient().send(records));

    // The wall is asked for its modules; a crosspoint change then reaches MOD1 at once as the
    // source's name and tallies (colour 2: tally 1 on), not only with the next heartbeat.
    ASSERT_TRUE(wall.wait_for("rx 127.0.0.21 getwall\n", 1, 20000)) << wall.seen << unit.output();
    ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, 20000)) << unit.output();
    size_t mark = wall.mark();
    router.say("set 5 9");
    EXPECT_TRUE(
        wall.wait_for("rx 127.0.0.22 setsourcename MOD1.1=VID::CAM9  MOD1.1= 010\n", 1, 2000, mark))
        << wall.seen << unit.output();
    EXPECT_TRUE(wall.wait_for("setsourcename MOD1.5=VID::CAM9 ", 1, 2000, mark))
        << wall.seen << unit.output();
    EXPECT_EQ(wall.count("rx 127.0.0.23 setsourcename"), 0u) << wall.seen;
    EXPECT_EQ(wall.count("bad "), 0u) << wall.seen;

    // Started again from its stored records: the wall is asked again and the source shows the
    // router's output.
    mark = wall.mark();
    mv_restart(unit, {"SD", "SC"});
    ASSERT_TRUE(wall.wait_for("rx 127.0.0.21 getwall\n", 1, 20000, mark)) << wall.seen;
    EXPECT_TRUE(wall.wait_for("MOD1.1=VID::CAM9 ", 1, 25000, mark)) << wall.seen << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// A wall of two modules with eight sources each; MOD2 stops reading for 30 s (a 2 KB receive
// buffer) while the router changes every 2.5 s. MOD1 shows every change at its pace
// throughout; once MOD2 reads again each of its sources shows the latest source; answers that
// come in a burst past the receive store are one warning, never a software report.
TEST(BarcoE2e, AStalledModuleHoldsBackNoNeighbour) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer wall(ZEB_PYTHON,
                  {ZEB_TEST_SOURCE_DIR "/peers/fake_barco.py", "127.0.0.24", "MOD1=127.0.0.25",
                   "MOD2=127.0.0.26", "--rcvbuf", "2048"},
                  unit.root + "/wall.txt");
    ASSERT_TRUE(wall.ready()) << wall.seen;
    unit.start({"console2_comm_busy_threshold=100000"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    std::vector<std::string> records = mv_router(router.port);
    records.push_back(input_record("VID", "CAM8", "008[0]"));
    records.push_back(mv_device("04011", "G", "7F000018WALLB"));
    for (int m = 1; m <= 2; m++)
        for (int k = 1; k <= 8; k++) {
            std::string address = "04" + std::to_string(m * 10 + k) + "1";
            records.push_back(mv_device(
                address, "H", "WALLB::MOD" + std::to_string(m) + "." + std::to_string(k)));
            records.push_back(mv_text(address, "XPT(VID::MON1)AC(2)"));
        }
    ASSERT_TRUE(ConsoleClient().send(records));
    ASSERT_TRUE(wall.wait_for("rx 127.0.0.24 getwall\n", 1, 20000)) << wall.seen << unit.output();
    ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, 20000)) << unit.output();

    // Every source of a module shows the source, after the mark.
    auto shown = [&](int module, int input, int ms, size_t mark) {
        for (int k = 1; k <= 8; k++) {
            std::string line = "MOD" + std::to_string(module) + "." + std::to_string(k) +
                               "=VID::CAM" + std::to_string(input) + " ";
            if (!wall.wait_for(line, 1, ms, mark))
                return false;
        }
        return true;
    };
    size_t mark = wall.mark();
    router.say("set 5 9");
    ASSERT_TRUE(shown(1, 9, 20000, mark) && shown(2, 9, 20000, mark)) << wall.seen;

    wall.say("stall 127.0.0.26");
    int input = 9;
    std::vector<long> latency;
    for (int change = 0; change < 12; change++) {
        input = input == 9 ? 7 : 9;
        mark = wall.mark();
        auto start = std::chrono::steady_clock::now();
        router.say("set 5 " + std::to_string(input));
        // At rest a change reaches the module within milliseconds; the bound is the period.
        EXPECT_TRUE(shown(1, input, 2500, mark)) << "change " << change << wall.seen.substr(mark);
        latency.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(2500));
    }
    std::string figures;
    for (long ms : latency)
        figures += " " + std::to_string(ms);
    std::printf("MOD1 latency (ms) beside MOD2's stall:%s\n", figures.c_str());
    // The last change of the stall goes to CAM8, which the turns never showed: MOD2 is written
    // the turns' CAM7 and CAM9 many times over before its latest state, so only CAM8 says it
    // has read to the end.
    input = 8;
    mark = wall.mark();
    router.say("set 5 8");
    ASSERT_TRUE(shown(1, input, 2500, mark)) << wall.seen.substr(mark);

    // Read again: the stall's answers come in, and each of MOD2's sources its latest state.
    mark = wall.mark();
    wall.say("read 127.0.0.26");
    EXPECT_TRUE(shown(2, input, 30000, mark)) << wall.seen.substr(mark) << unit.output();

    // Two bursts of answers past the receive store: said once; both modules follow on.
    wall.say("burst 127.0.0.26 40");
    wall.say("burst 127.0.0.26 40");
    input = input == 9 ? 7 : 9;
    mark = wall.mark();
    router.say("set 5 " + std::to_string(input));
    EXPECT_TRUE(shown(1, input, 5000, mark) && shown(2, input, 5000, mark))
        << wall.seen.substr(mark);
    EXPECT_LE(count(unit.output(), "answers overran the receive store"), 1u) << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST(Xun16E2e, FrameFollowsTheRouterAndIsResentAfterASilence) {
    TestNet net;
    if (!net.ok() || !net.pair("10.200.0.1/24", "10.200.0.2/24") || !net.enter())
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer mv(ip_program(),
                {"netns", "exec", net.peer_name(), ZEB_PYTHON,
                 ZEB_TEST_SOURCE_DIR "/peers/fake_xun16.py", "10.200.0.2"},
                unit.root + "/mv.txt");
    ASSERT_TRUE(mv.ready()) << mv.seen;
    // Channel 1 flag 3 shows the chassis going offline.
    unit.start({"debug_flag=19,on"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    std::vector<std::string> records = mv_router(router.port);
    records.push_back(mv_device("00011", "C", "0AC80002MV1"));
    records.push_back(mv_device("00021", "D", "MV1::7"));
    records.push_back(mv_text("00021", "XPT(VID::MON1)AC(2)"));
    ASSERT_TRUE(ConsoleClient().send(records));

    // Heartbeats reach the chassis; a crosspoint change goes out as one frame message: its
    // text and colour 2's tally states. The record names frame 7 ("MV1::7"; the device's name
    // has the section added, "MV1::7.1"): it goes out in the numbered form.
    const std::string frame = "|SP|binding.Tally07|3|parameter.message|perm=0 value=";
    const std::string cam9 = frame + "VID::CAM9|parameter.tallystate0|perm=0 value=1|"
                                     "parameter.tallystate1|perm=0 value=0\n";
    ASSERT_TRUE(mv.wait_for("rx 05|HBREQ\n", 1, 20000)) << mv.seen << unit.output();
    ASSERT_TRUE(unit.wait_for("cfgbuf_startup done", 1, 20000)) << unit.output();
    size_t mark = mv.mark();
    router.say("set 5 9");
    EXPECT_TRUE(mv.wait_for(cam9, 1, 2000, mark)) << mv.seen << unit.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(mv.count(frame, mark), 1u) << mv.seen;

    // Silent for 5 s: the chassis goes offline; once it answers again the frame goes out once.
    mv.say("silent");
    ASSERT_TRUE(unit.wait_for("chassis 0 offline", 1, 15000)) << unit.output();
    mark = mv.mark();
    mv.say("answer");
    EXPECT_TRUE(mv.wait_for(cam9, 1, 10000, mark)) << mv.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(mv.count(frame, mark), 1u) << mv.seen;

    // Silent again, and the router changes meanwhile: once the chassis answers, the frame shows
    // the change without waiting for another, and nothing older follows it.
    mv.say("silent");
    ASSERT_TRUE(unit.wait_for("chassis 0 offline", 2, 15000)) << unit.output();
    mark = mv.mark();
    router.say("set 5 7");
    mv.say("answer");
    const std::string cam7 = frame + "VID::CAM7|parameter.tallystate0|perm=0 value=1|"
                                     "parameter.tallystate1|perm=0 value=0\n";
    EXPECT_TRUE(mv.wait_for(cam7, 1, 10000, mark)) << mv.seen << unit.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mv.mark();
    size_t shown = mv.seen.rfind(cam7);
    EXPECT_EQ(mv.count(frame, shown + 1), 0u) << mv.seen;

    // Started again from its stored records: the chassis is reached and shown the frame.
    mark = mv.mark();
    mv_restart(unit, {"SD", "SC"});
    EXPECT_TRUE(mv.wait_for(cam7, 1, 25000, mark)) << mv.seen << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// A chassis of 64 frames that stays connected but reads nothing (its receive buffer 2 KB) while
// the router changes every second: once it reads again, each frame gets at most one older message
// before it ends on the router's last source, not the outage's history.
TEST(Xun16E2e, AChassisThatReadsNothingIsNotWrittenItsOutage) {
    TestNet net;
    if (!net.ok() || !net.pair("10.200.0.1/24", "10.200.0.2/24") || !net.enter())
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer mv(ip_program(),
                {"netns", "exec", net.peer_name(), ZEB_PYTHON,
                 ZEB_TEST_SOURCE_DIR "/peers/fake_xun16.py", "10.200.0.2", "10001", "2048"},
                unit.root + "/mv.txt");
    ASSERT_TRUE(mv.ready()) << mv.seen;
    unit.start({"debug_flag=19,on"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    constexpr int FRAMES = 64;
    std::vector<std::string> records = mv_router(router.port);
    records.push_back(input_record("VID", "CAM8", "008[0]"));
    records.push_back(mv_device("00011", "C", "0AC80002MV1"));
    for (int n = 1; n <= FRAMES; n++) {
        char address[16];
        snprintf(address, sizeof address, "%04d1", n + 1);
        records.push_back(mv_device(address, "D", "MV1::" + std::to_string(n)));
        records.push_back(mv_text(address, "XPT(VID::MON1)AC(2)"));
    }
    ASSERT_TRUE(ConsoleClient().send(records));
    // The source each frame shows last in what the chassis printed from the mark on.
    auto last_shown = [&](size_t mark) {
        mv.mark();
        std::vector<std::vector<std::string>> shown(FRAMES + 1);
        const std::string tally = "|SP|binding.Tally";
        for (size_t at = mv.seen.find(tally, mark); at != std::string::npos;
             at = mv.seen.find(tally, at + 1)) {
            int n = atoi(mv.seen.c_str() + at + tally.size());
            size_t value = mv.seen.find("value=VID::", at);
            if (n >= 1 && n <= FRAMES && value != std::string::npos)
                shown[n].push_back(mv.seen.substr(value + 11, 4));
        }
        return shown;
    };
    auto all_on = [&](const std::string &source, size_t mark, int ms) {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;
             std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
            std::vector<std::vector<std::string>> shown = last_shown(mark);
            bool all = true;
            for (int n = 1; n <= FRAMES; n++)
                all = all && !shown[n].empty() && shown[n].back() == source;
            if (all || std::chrono::steady_clock::now() >= end)
                return all;
        }
    };
    ASSERT_TRUE(all_on("CAM7", 0, 30000)) << mv.seen << unit.output();

    // The changes turn MON1 over between CAM9 and CAM7 and the last goes to CAM8: the older
    // messages a frame may get show the turns, so only CAM8 on every frame says the chassis
    // has read to the end.
    mv.say("stall");
    std::string source = "CAM7";
    for (int change = 1; change <= 8; change++) {
        // The router's pace: several changes before the silent chassis counts as offline.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        source = change == 8 ? "CAM8" : change % 2 ? "CAM9" : "CAM7";
        router.say(change == 8 ? "set 5 8" : change % 2 ? "set 5 9" : "set 5 7");
    }
    ASSERT_TRUE(unit.wait_for("chassis 0 offline", 1, 15000)) << unit.output();
    size_t mark = mv.mark();
    mv.say("read");
    EXPECT_TRUE(all_on(source, mark, 20000)) << mv.seen.substr(mark);
    std::vector<std::vector<std::string>> shown = last_shown(mark);
    for (int n = 1; n <= FRAMES; n++)
        EXPECT_LE(shown[n].size(), 2u) << "frame " << n << ": " << mv.seen.substr(mark);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
