// The Calrec and DYVI readers of the real binary on one unit of a redundant pair whose partner
// never answers, its changeover unit selecting it, then the partner, then it again: while it
// is the active unit both readers connect and the Calrec reader asks for its outputs; while it
// is the standby one neither asks for anything (an output configured meanwhile is asked for
// only once the unit is active again), and the DYVI reader connects anew when it is. A unit
// that starts as the standby one and gets its records then starts both readers when it takes
// over.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "support/netns.h"

using namespace zeb_test;

namespace {

constexpr int MODEL_EVSSWRC = 77, MODEL_CALRECE = 82;

// A router record of this unit (interface 3, port 0) on 127.0.0.1 at port.
std::string unit3_router(const std::string &name, int model, int port) {
    std::string r = router_record(name, model, LOOPBACK, 0, 16, 16, ":" + std::to_string(port));
    r[2] = '3';
    return r;
}

// The read of fader channel's cut (counted from 0), as the console protocol lays it out.
std::string cut_read(int channel) {
    char hex[40];
    snprintf(hex, sizeof hex, "rx F1 04 00 00 01 00 %02X %02X", channel,
             static_cast<unsigned>(-(1 + channel)) & 0xFF);
    return hex;
}

// Unit 3 of a pair whose partner never answers, with its changeover unit.
void pair_unit(Unit &unit) {
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "xover_default_mode=fail_off\n";
    cfgtool("write '" + unit.root + "/root/ZEBSYS/ZEB.ID' AI 'u:ID3'");
    cfgtool("write '" + unit.root + "/root/ZEBSYS/IP.ID' DI 'u:30a4d2b0200000000'");
    std::filesystem::create_directories(unit.root + "/dev");
}

TEST(SwitcherStandby, CalrecAndDyviAskForNothingWhileStandby) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.pair("10.77.43.1/24", "10.77.43.2/24"));
    ASSERT_TRUE(net.enter());
    Unit unit;
    pair_unit(unit);
    FakePeer aco(ZEB_FAKE_FRONTPANEL, {"--mode", "aco", "--link", unit.root + "/dev/ttyXR15"},
                 unit.root + "/aco.txt");
    FakePeer calrec(ZEB_FAKE_CALREC, {"tcp", "127.0.0.1", "0"}, unit.root + "/calrec.txt");
    FakePeer dyvi(ZEB_FAKE_DYVI, {"tcp", "127.0.0.1", "0"}, unit.root + "/dyvi.txt");
    ASSERT_TRUE(aco.ready() && calrec.ready() && dyvi.ready());
    aco.say("status 0,0,0"); // side A, A selected, both ready
    unit.start();
    ASSERT_TRUE(unit.wait_for("ZEB going active...(1)", 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send({
        unit3_router("CAL", MODEL_CALRECE, calrec.port),
        output_record("CAL", "FaderCut:3", "FaderCut:3", "20"),
        unit3_router("DYVI", MODEL_EVSSWRC, dyvi.port),
        output_record("DYVI", "PGM01", "PGM01", "20"),
    }));

    // Active: the console is asked for the cut of fader 3; the switcher is connected to.
    EXPECT_TRUE(calrec.wait_for(cut_read(2), 1, UNIT_STATE_MS)) << calrec.seen << unit.output();
    EXPECT_TRUE(dyvi.wait_for("connected", 1, UNIT_STATE_MS)) << dyvi.seen << unit.output();

    // Standby: an output configured now is not asked for, and nothing else is sent.
    aco.say("status 2,0,0"); // B selected
    ASSERT_TRUE(unit.wait_for("ZEB going inactive...(2)", 1, UNIT_STATE_MS)) << unit.output();
    // The reader's pass under way when the unit went standby ends within its 250 ms wait.
    usleep(1000000);
    size_t calrec_standby = calrec.mark(), dyvi_standby = dyvi.mark();
    ASSERT_TRUE(ConsoleClient().send({output_record("CAL", "FaderCut:4", "FaderCut:4", "20")}));
    dyvi.say("line I;CAM1:1");
    EXPECT_FALSE(calrec.wait_for("rx", 1, 5000, calrec_standby))
        << calrec.seen.substr(calrec_standby);
    EXPECT_EQ(dyvi.count("rx", dyvi_standby), 0u) << dyvi.seen.substr(dyvi_standby);
    EXPECT_EQ(dyvi.count("connected", dyvi_standby), 0u) << dyvi.seen.substr(dyvi_standby);

    // Active again: the output configured while standby is asked for, the switcher connected
    // to anew.
    aco.say("status 0,0,0");
    ASSERT_TRUE(unit.wait_for("ZEB going active...(1)", 2, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(calrec.wait_for(cut_read(3), 1, UNIT_STATE_MS, calrec_standby))
        << calrec.seen.substr(calrec_standby) << unit.output();
    EXPECT_TRUE(dyvi.wait_for("connected", 1, UNIT_STATE_MS, dyvi_standby))
        << dyvi.seen.substr(dyvi_standby) << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST(SwitcherStandby, RecordsThatCameWhileStandbyStartTheReadersOnTakeOver) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.pair("10.77.43.1/24", "10.77.43.2/24"));
    ASSERT_TRUE(net.enter());
    Unit unit;
    pair_unit(unit);
    FakePeer aco(ZEB_FAKE_FRONTPANEL, {"--mode", "aco", "--link", unit.root + "/dev/ttyXR15"},
                 unit.root + "/aco.txt");
    FakePeer calrec(ZEB_FAKE_CALREC, {"tcp", "127.0.0.1", "0"}, unit.root + "/calrec.txt");
    FakePeer dyvi(ZEB_FAKE_DYVI, {"tcp", "127.0.0.1", "0"}, unit.root + "/dyvi.txt");
    ASSERT_TRUE(aco.ready() && calrec.ready() && dyvi.ready());
    aco.say("status 2,0,0"); // side A, B selected, both ready
    unit.start();
    ASSERT_TRUE(unit.wait_for("ZEB going inactive...(2)", 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send({
        unit3_router("CAL", MODEL_CALRECE, calrec.port),
        output_record("CAL", "FaderCut:3", "FaderCut:3", "20"),
        unit3_router("DYVI", MODEL_EVSSWRC, dyvi.port),
        output_record("DYVI", "PGM01", "PGM01", "20"),
    }));
    // Standby: neither device is connected to.
    EXPECT_FALSE(calrec.wait_for("connected", 1, 3000)) << calrec.seen;
    EXPECT_EQ(dyvi.count("connected"), 0u) << dyvi.seen;

    // Taking over: the console is asked for the cut of fader 3, the switcher connected to.
    aco.say("status 0,0,0");
    ASSERT_TRUE(unit.wait_for("ZEB going active...(1)", 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(calrec.wait_for(cut_read(2), 1, UNIT_STATE_MS)) << calrec.seen << unit.output();
    EXPECT_TRUE(dyvi.wait_for("connected", 1, UNIT_STATE_MS)) << dyvi.seen << unit.output();
    EXPECT_EQ(calrec.count("connected"), 1u) << calrec.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
