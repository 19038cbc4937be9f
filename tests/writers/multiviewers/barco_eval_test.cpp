// Evaluation requests of Barco devices reach the wall's task through the real tally engine: a
// source's new text goes to its module as setsourcename and setsourcetally at once, and the
// wall device's text loads a layout when a module's layout changes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "support/fake_tick.h"
#include "writers/listen_peer.h"
#include "writers/multiviewers/barco2.h"
#include "writers/tsl/tsl_env.h"

using namespace zeb_test;

namespace {

struct BarcoEvalPeer : ListenPeer {
    explicit BarcoEvalPeer(const char *address) : ListenPeer(address, BARCO_TCPIP_PORT) {}
    std::string packet(int ms) { return read_to('\n', true, ms); }
    void ack() { send_text("<XML><PACKET></PACKET></XML>\n"); }
};

class BarcoEval : public TslEnv {
protected:
    void SetUp() override {
        TslEnv::SetUp();
        ASSERT_TRUE(comm_tcpip_setup());
        barco_startup_wait = 50;
        ASSERT_TRUE(barco_init());
    }
    void TearDown() override {
        if (wall != NULL_SDVIDX)
            barcowall_remove(0, wall, TRUE);
        usleep(400000);
        TslEnv::TearDown();
    }
    SDVIDX wall = NULL_SDVIDX;
};

TEST_F(BarcoEval, ChangesReachTheWallAtOnce) {
    BarcoEvalPeer controller("127.0.0.27"), mod1("127.0.0.28"), mod2("127.0.0.29");
    wall = display("WALL1", "W1", SD_KOQ_BARCONET, 0, 0x7F00001B, 0, "MOD1=A");
    ASSERT_TRUE(barcowall_setup(0, 0x7F00001B, 0, 0, 0, "", 0, wall, TRUE));
    SDVIDX source = display("WALL1::MOD1.1", "S1", SD_KOQ_BARCOSRC, 0, 0, 0, "CAM 1");
    {
        statdev_lockw sd(source);
        sd->size = 60;
    }
    ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, source, FALSE));
    ASSERT_TRUE(controller.accept_within(5000));
    controller.packet(5000);
    const std::string reply =
        "<XML><PACKET><TRANSACTIONRESULT><COMMANDRESULT><WALL>"
        "<MODULE ID=\"MOD1\" ADDRESS=\"127.0.0.28\"></MODULE>"
        "<MODULE ID=\"MOD2\" ADDRESS=\"127.0.0.29\"></MODULE></WALL></COMMANDRESULT>"
        "</TRANSACTIONRESULT></PACKET></XML>\n";
    EXPECT_EQ(write(controller.conn, reply.data(), reply.size()),
              static_cast<ssize_t>(reply.size()));
    for (int i = 0; i < 100 && !barco_module_connected(0, "MOD2"); ++i)
        usleep(50000);
    usleep(300000);

    // A source's change goes to its module as one packet of both commands.
    ASSERT_TRUE(barco_evaluation_request(source));
    ASSERT_TRUE(mod1.accept_within(1000));
    std::string update = mod1.packet(1000);
    EXPECT_NE(update.find("<COMMAND ID=\"setsourcename\" SERIAL=\"0\"><MODULE ID=\"MOD1\"><SOURCE "
                          "ID=\"1\"><NAME>CAM 1</NAME></SOURCE></MODULE></COMMAND><COMMAND "
                          "ID=\"setsourcetally\" SERIAL=\"1\">"),
              std::string::npos)
        << update;
    mod1.ack();
    set_expression(source, "CAM 9");
    ASSERT_TRUE(barco_evaluation_request(source));
    update = mod1.packet(1000);
    EXPECT_NE(update.find("<NAME>CAM 9</NAME>"), std::string::npos) << update;
    mod1.ack();
    // No change, nothing sent.
    ASSERT_TRUE(barco_evaluation_request(source));
    EXPECT_EQ(mod1.packet(600), "");

    // The wall's text: the first layout is recorded, a changed one loaded.
    ASSERT_TRUE(barco_evaluation_request(wall));
    EXPECT_EQ(controller.packet(600), "");
    set_expression(wall, "MOD1=B");
    ASSERT_TRUE(barco_evaluation_request(wall));
    std::string layout = controller.packet(1000);
    EXPECT_NE(layout.find("<COMMAND ID=\"loadlayoutandupdate\" SERIAL=\"0\"><MODULE "
                          "ID=\"MOD1\"><LAYOUT ID=\"B\"></LAYOUT></MODULE></COMMAND>"),
              std::string::npos)
        << layout;
    controller.ack();
}

// One module of a wall stops answering: the wall's other module keeps its pace, the silent one
// is sent nothing beyond the packet it leaves unanswered, and after its reply wait only its
// heartbeat. When it answers again, with the backlog of a stall at once (more than the receive
// store holds), that is one warning naming it, and each of its sources gets its latest state,
// none of the states it missed.
TEST_F(BarcoEval, ASilentModuleHoldsBackNoNeighbourAndGetsTheLatestStateBack) {
    HeldTick tick;
    BarcoEvalPeer controller("127.0.0.44"), mod1("127.0.0.45"), mod2("127.0.0.46");
    wall = display("WALL1", "W1", SD_KOQ_BARCONET, 0, 0x7F00002C, 0, "");
    ASSERT_TRUE(barcowall_setup(0, 0x7F00002C, 0, 0, 0, "", 0, wall, TRUE));
    const char *names[4] = {"WALL1::MOD2.1", "WALL1::MOD2.2", "WALL1::MOD1.1", "WALL1::MOD1.2"};
    const char *labels[4] = {"M2S1", "M2S2", "M1S1", "M1S2"};
    SDVIDX source[4];
    for (int i = 0; i < 4; ++i) {
        source[i] = display(names[i], labels[i], SD_KOQ_BARCOSRC, 0, 0, 0, labels[i]);
        {
            statdev_lockw sd(source[i]);
            sd->size = 60;
        }
        ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, source[i], FALSE));
    }
    ASSERT_TRUE(controller.accept_within(5000));
    controller.packet(5000);
    controller.send_text("<XML><PACKET><TRANSACTIONRESULT><COMMANDRESULT><WALL>"
                         "<MODULE ID=\"MOD1\" ADDRESS=\"127.0.0.45\"></MODULE>"
                         "<MODULE ID=\"MOD2\" ADDRESS=\"127.0.0.46\"></MODULE></WALL>"
                         "</COMMANDRESULT></TRANSACTIONRESULT></PACKET></XML>\n");
    for (int i = 0; i < 100 && !barco_module_connected(0, "MOD2"); ++i)
        usleep(50000);
    ASSERT_TRUE(barco_module_connected(0, "MOD2"));
    tick.hold();

    std::vector<std::string> to_mod2;
    auto change = [&](const std::string &round) {
        for (int i = 0; i < 4; ++i)
            set_expression(source[i], (std::string(labels[i]) + " " + round).c_str());
        // The silent module's sources first: they are what held the others back.
        for (SDVIDX s : source)
            ASSERT_TRUE(barco_evaluation_request(s));
        // MOD1 shows each change as it comes (at rest a few ms; the bound is for a loaded
        // machine, the silent module's reply wait is 5 s).
        for (const char *label : {"M1S1", "M1S2"}) {
            auto start = std::chrono::steady_clock::now();
            // A module is connected with its first packet.
            if (mod1.conn < 0) {
                ASSERT_TRUE(mod1.accept_within(2500));
            }
            std::string p = mod1.packet(2500);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
            EXPECT_NE(p.find(std::string("<NAME>") + label + " " + round + "</NAME>"),
                      std::string::npos)
                << round << " " << p;
            mod1.ack();
        }
    };
    change("R1");
    ASSERT_TRUE(mod2.accept_within(2000));
    to_mod2.push_back(mod2.packet(2000));
    EXPECT_NE(to_mod2.back().find("<NAME>M2S1 R1</NAME>"), std::string::npos) << to_mod2.back();
    change("R2");
    change("R3");
    // Its reply wait runs out: offline, it is sent nothing for a change.
    tick.advance(5001);
    change("R4");
    EXPECT_EQ(mod2.packet(300), "");

    // The heartbeats: the wall's is answered, MOD1's too; MOD2's is the first it answers, with
    // the backlog of the stall at once.
    tick.advance(20001);
    EXPECT_NE(controller.packet(3000).find("getversion"), std::string::npos);
    controller.ack();
    EXPECT_NE(mod1.packet(3000).find("R4"), std::string::npos);
    mod1.ack();
    to_mod2.push_back(mod2.packet(3000));
    const std::string ack = "<XML><PACKET></PACKET></XML>\n";
    std::string backlog;
    for (int i = 0; i < 40; ++i)
        backlog += ack;
    mod2.send_text(backlog);
    // Back: both its sources with their latest state, whichever the heartbeat sent.
    std::string latest;
    for (int i = 0; i < 2; ++i) {
        to_mod2.push_back(mod2.packet(3000));
        latest += to_mod2.back();
        // Another backlog in the same return says nothing more.
        mod2.send_text(i == 0 ? backlog : ack);
    }
    EXPECT_NE(latest.find("<NAME>M2S1 R4</NAME>"), std::string::npos) << latest;
    EXPECT_NE(latest.find("<NAME>M2S2 R4</NAME>"), std::string::npos) << latest;
    for (const std::string &p : to_mod2) {
        EXPECT_EQ(p.find("R2"), std::string::npos) << p;
        EXPECT_EQ(p.find("R3"), std::string::npos) << p;
    }
    EXPECT_EQ(mod2.packet(300), "");
    size_t warned = 0;
    for (const std::string &r : reports()) {
        EXPECT_EQ(r.find("SOFTWARE"), std::string::npos) << r;
        warned += r == "WARNING Barco module MOD2 of wall WALL1: answers overran the receive "
                       "store, those that did not fit dropped";
    }
    EXPECT_EQ(warned, 1u);
}

// One far end of a wall gone or silent: the controller leaving its heartbeat unanswered, or the
// controller or a module closed (every dial of it refused). The other module gets each change
// of its source at once: the wall's one task waits on no far end's answer, and dials a far end
// gone only now and then (a refused dial pauses the task). The module gone has many sources:
// each of their changes used to cost the task a dial.
struct FarEndAway {
    const char *name;
    bool controller; // the controller, else MOD2
    bool closed;     // closed, else silent
};

class BarcoEvalAway : public BarcoEval, public testing::WithParamInterface<FarEndAway> {};

TEST_P(BarcoEvalAway, TheOtherModuleKeepsItsPace) {
    const FarEndAway &row = GetParam();
    constexpr int MOD2_SOURCES = 16;
    HeldTick tick;
    BarcoEvalPeer controller("127.0.0.47"), mod1("127.0.0.48"), mod2("127.0.0.49");
    wall = display("WALL1", "W1", SD_KOQ_BARCONET, 0, 0x7F00002F, 0, "");
    ASSERT_TRUE(barcowall_setup(0, 0x7F00002F, 0, 0, 0, "", 0, wall, TRUE));
    std::vector<SDVIDX> sources; // MOD2's, then MOD1's last
    for (int i = 0; i <= MOD2_SOURCES; ++i) {
        std::string name = i < MOD2_SOURCES ? "WALL1::MOD2." + std::to_string(i + 1)
                                            : std::string("WALL1::MOD1.1");
        std::string label = "S" + std::to_string(i);
        sources.push_back(
            display(name.c_str(), label.c_str(), SD_KOQ_BARCOSRC, 0, 0, 0, label.c_str()));
        {
            statdev_lockw sd(sources.back());
            sd->size = 60;
        }
        ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, sources.back(), FALSE));
    }
    ASSERT_TRUE(controller.accept_within(5000));
    controller.packet(5000);
    controller.send_text("<XML><PACKET><TRANSACTIONRESULT><COMMANDRESULT><WALL>"
                         "<MODULE ID=\"MOD1\" ADDRESS=\"127.0.0.48\"></MODULE>"
                         "<MODULE ID=\"MOD2\" ADDRESS=\"127.0.0.49\"></MODULE></WALL>"
                         "</COMMANDRESULT></TRANSACTIONRESULT></PACKET></XML>\n");
    for (int i = 0; i < 100 && !barco_module_connected(0, "MOD2"); ++i)
        usleep(50000);
    ASSERT_TRUE(barco_module_connected(0, "MOD2"));
    tick.hold();

    // A module's next packet, answered; a module is connected with its first.
    auto take = [](BarcoEvalPeer &module, int ms) {
        if (module.conn < 0 && !module.accept_within(ms))
            return std::string();
        std::string p = module.packet(ms);
        if (!p.empty())
            module.ack();
        return p;
    };
    bool mod2_there = true;
    auto change = [&](const std::string &round) {
        for (size_t i = 0; i < sources.size(); ++i)
            set_expression(sources[i], ("S" + std::to_string(i) + " " + round).c_str());
        for (SDVIDX s : sources)
            ASSERT_TRUE(barco_evaluation_request(s));
        auto start = std::chrono::steady_clock::now();
        std::string p = take(mod1, 2000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000))
            << row.name << " " << round;
        EXPECT_NE(p.find("<NAME>S" + std::to_string(MOD2_SOURCES) + " " + round + "</NAME>"),
                  std::string::npos)
            << row.name << " " << round << " " << p;
        // MOD2 takes one packet at a time: each of its sources' in turn.
        for (int i = 0; mod2_there && i < MOD2_SOURCES; ++i)
            EXPECT_NE(take(mod2, 2000).find(" " + round + "</NAME>"), std::string::npos)
                << row.name << " " << round << " MOD2 source " << i;
    };
    change("R0");

    if (row.closed) {
        BarcoEvalPeer &gone = row.controller ? controller : mod2;
        close(gone.conn);
        close(gone.listener);
        gone.conn = gone.listener = -1;
        mod2_there = row.controller;
    }
    // The heartbeats: the controller's left unanswered (or not taken), the modules' answered. A
    // module whose last answer the task had not read yet at the advance has none: its answer
    // counts as one.
    tick.advance(20001);
    if (!row.closed || !row.controller) {
        EXPECT_NE(controller.packet(2000).find("getversion"), std::string::npos) << row.name;
    }
    take(mod1, 1000);
    if (mod2_there)
        take(mod2, 1000);
    for (const char *round : {"R1", "R2", "R3"})
        change(round);
    tick.advance(5001);
}

INSTANTIATE_TEST_SUITE_P(Rows, BarcoEvalAway,
                         testing::Values(FarEndAway{"ControllerSilent", true, false},
                                         FarEndAway{"ControllerClosed", true, true},
                                         FarEndAway{"Mod2Closed", false, true}),
                         [](const testing::TestParamInfo<FarEndAway> &i) {
                             return std::string(i.param.name);
                         });

} // namespace
