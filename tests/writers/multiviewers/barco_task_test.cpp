// A Barco wall's task against a wall and two modules listening on loopback addresses of their
// own (port 8881): the getwall at start-up, the module connections from its reply, and the
// 20 s heartbeats: getmodule to a module without sources, a source update to one with.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "writers/listen_peer.h"
#include "writers/multiviewers/barco2.h"

using namespace zeb_test;

namespace {

// One end of the HYDRA link, listening at its own loopback address.
struct BarcoPeer : ListenPeer {
    explicit BarcoPeer(const char *address) : ListenPeer(address, BARCO_TCPIP_PORT) {}
    // One packet: the bytes up to its line feed.
    std::string packet(int ms) { return read_to('\n', true, ms); }
};

class BarcoTask : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        ASSERT_TRUE(comm_tcpip_setup());
        comled_state_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        xover_make(TRUE);
        barco_startup_wait = 50;
        ASSERT_TRUE(barco_init());
    }
    void TearDown() override {
        if (wall_device != NULL_SDVIDX)
            barcowall_remove(0, wall_device, TRUE);
        usleep(400000);
        SdvEnv::TearDown();
    }
    SDVIDX wall_device = NULL_SDVIDX;
};

const std::string barco_ack = "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"></PACKET></XML>\n";

TEST_F(BarcoTask, GetwallModulesAndHeartbeats) {
    BarcoPeer wall("127.0.0.21"), mod1("127.0.0.22"), mod2("127.0.0.23");
    wall_device = make_device("WALL1", "W1", SD_KOQ_BARCONET);
    ASSERT_TRUE(barcowall_setup(0, 0x7F000015, 0, 0, 0, "", 0, wall_device, TRUE));
    SDVIDX source = make_device("WALL1::MOD1.1", "S1", SD_KOQ_BARCOSRC);
    ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, source, FALSE));
    {
        statdev_lockw sd(source);
        strcpy(sd->text[1], "CAM 1 AC(5)");
        sd->size = 60;
    }

    ASSERT_TRUE(wall.accept_within(5000));
    EXPECT_EQ(wall.packet(5000),
              "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTION SERIAL=\"1\" MODE=\"0\">"
              "<COMMAND ID=\"getwall\" SERIAL=\"1\"></COMMAND></TRANSACTION></PACKET></XML>\n");
    // The reply comes in two reads.
    std::string reply =
        "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTIONRESULT SERIAL=\"1\" "
        "MODE=\"0\"><COMMANDRESULT SERIAL=\"1\" ERROR=\"0\"><WALL ID=\"W\">"
        "<MODULE ID=\"MOD1\" ADDRESS=\"127.0.0.22\"></MODULE>"
        "<MODULE ID=\"MOD2\" ADDRESS=\"127.0.0.23\"></MODULE></WALL>"
        "</COMMANDRESULT></TRANSACTIONRESULT></PACKET></XML>\n";
    wall.send_text(reply.substr(0, 100));
    usleep(100000);
    wall.send_text(reply.substr(100));

    // Module heartbeats are due after 20 s of the task's running state, which begins once
    // both modules have their connections.
    for (int i = 0; i < 100 && !barco_module_connected(0, "MOD2"); ++i)
        usleep(50000);
    ASSERT_TRUE(barco_module_connected(0, "MOD1"));
    uint64_t tick = 1000;
    bool accepted = false;
    for (int i = 0; i < 10 && !accepted; ++i) {
        usleep(300000);
        tick += 20001;
        set_tick(tick);
        accepted = mod1.accept_within(1000);
    }
    ASSERT_TRUE(accepted);
    std::string update = mod1.packet(5000);
    EXPECT_NE(update.find("<COMMAND ID=\"setsourcename\" SERIAL=\"0\"><MODULE ID=\"MOD1\">"
                          "<SOURCE ID=\"1\"><NAME>CAM 1 </NAME></SOURCE>"),
              std::string::npos)
        << update;
    EXPECT_NE(update.find("<TALLY ID=\"0\"><STATE>1</STATE></TALLY><TALLY ID=\"1\"><STATE>0</STATE>"
                          "</TALLY><TALLY ID=\"2\"><STATE>1</STATE></TALLY>"),
              std::string::npos)
        << update;
    mod1.send_text(barco_ack);
    ASSERT_TRUE(mod2.accept_within(5000));
    EXPECT_EQ(mod2.packet(5000),
              "<XML><PACKET MODULE=\"HYDRA\" VERSION=\"1.0\"><TRANSACTION SERIAL=\"1\" MODE=\"0\">"
              "<COMMAND ID=\"getmodule\" SERIAL=\"1\"></COMMAND></TRANSACTION></PACKET></XML>\n");
    mod2.send_text(barco_ack);
    // The wall heartbeat.
    EXPECT_NE(wall.packet(5000).find("<COMMAND ID=\"getversion\" SERIAL=\"1\">"),
              std::string::npos);
    wall.send_text(barco_ack);
}

} // namespace

namespace {

// Sources are removed and set up again while the wall's task sends its heartbeats and source
// updates to modules that answer every packet; the tables stay whole and every number comes
// back.
TEST_F(BarcoTask, SourcesChurnWhileTrafficFlows) {
    // Addresses of its own, so it runs beside the other wall test.
    BarcoPeer wall("127.0.0.24"), mod1("127.0.0.25"), mod2("127.0.0.26");
    wall_device = make_device("WALL1", "W1", SD_KOQ_BARCONET);
    ASSERT_TRUE(barcowall_setup(0, 0x7F000018, 0, 0, 0, "", 0, wall_device, TRUE));
    ASSERT_TRUE(wall.accept_within(5000));
    wall.packet(5000);
    wall.send_text("<XML><PACKET><TRANSACTIONRESULT><COMMANDRESULT><WALL>"
                   "<MODULE ID=\"MOD1\" ADDRESS=\"127.0.0.25\"></MODULE>"
                   "<MODULE ID=\"MOD2\" ADDRESS=\"127.0.0.26\"></MODULE></WALL></COMMANDRESULT>"
                   "</TRANSACTIONRESULT></PACKET></XML>\n");
    for (int i = 0; i < 100 && !barco_module_connected(0, "MOD2"); ++i)
        usleep(50000);
    ASSERT_TRUE(barco_module_connected(0, "MOD2"));

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread peers([&] {
        BarcoPeer *all[3] = {&wall, &mod1, &mod2};
        uint64_t tick = 1000;
        while (!stop) {
            tick += 20001;
            set_tick(tick);
            for (BarcoPeer *p : all) {
                if (p->conn < 0 && !p->accept_within(50))
                    continue;
                std::string packet = p->packet(100);
                if (!packet.empty()) {
                    p->send_text(barco_ack);
                    answered++;
                }
            }
        }
    });
    SDVIDX s[8];
    for (int i = 0; i < 8; ++i) {
        s[i] = make_device(
            ("WALL1::MOD" + std::to_string(1 + i % 2) + "." + std::to_string(i)).c_str(),
            ("S" + std::to_string(i)).c_str(), SD_KOQ_BARCOSRC);
        statdev_lockw sd(s[i]);
        strcpy(sd->text[1], "SRC AC(1)");
        sd->size = 60;
    }
    // At least 30 rounds, and on until the wall's traffic has been answered meanwhile.
    for (int round = 0; round < 30 || (answered.load() <= 2 && round < 3000); ++round) {
        for (SDVIDX d : s)
            ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, d, FALSE));
        for (SDVIDX d : s)
            ASSERT_TRUE(barcosrce_remove(0, d, FALSE));
        // A removed source is unbound at once, not later by the wall's task.
        for (SDVIDX d : s)
            ASSERT_EQ(statdev_info_get(d, BARCOINFO_WALL, nullptr), MAX_BARCO_WALL) << round;
        usleep(2000);
    }
    stop = true;
    peers.join();
    EXPECT_GT(answered.load(), 2);
    // Every source number came back: the same sources take the lowest numbers again.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, s[i], FALSE));
        WORD w, m, n;
        ASSERT_TRUE(barco_source_binding(s[i], &w, &m, &n));
        EXPECT_EQ(m == 0 ? 0 : 1, i % 2);
        EXPECT_EQ(n, i / 2) << i;
    }
}

} // namespace

namespace {

// A wall deleted and made again at once, before its task has ended (records coming in a
// burst): the new wall is a wall of its own with a task of its own, and a source bound to it
// meanwhile stays bound when the old task ends.
TEST_F(BarcoTask, AWallMadeAgainBeforeItsTaskEndedKeepsItsSources) {
    BarcoPeer wall("127.0.0.27");
    SDVIDX old_wall = make_device("WALL1", "W1", SD_KOQ_BARCONET);
    ASSERT_TRUE(barcowall_setup(0, 0x7F00001B, 0, 0, 0, "", 0, old_wall, TRUE));
    SDVIDX source = make_device("WALL1::MOD1.1", "S1", SD_KOQ_BARCOSRC);
    ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, source, FALSE));
    ASSERT_TRUE(wall.accept_within(5000));

    ASSERT_TRUE(barcowall_remove(0, old_wall, TRUE));
    // Its sources are let go at once.
    EXPECT_EQ(statdev_info_get(source, BARCOINFO_WALL, nullptr), MAX_BARCO_WALL);
    wall_device = make_device("WALL1", "W2", SD_KOQ_BARCONET);
    ASSERT_TRUE(barcowall_setup(0, 0x7F00001B, 0, 0, 0, "", 0, wall_device, TRUE));
    ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, source, FALSE));
    WORD w = 0, m = 0, n = 0;
    ASSERT_TRUE(barco_source_binding(source, &w, &m, &n));
    EXPECT_NE(w, statdev_info_get(old_wall, BARCOINFO_WALL, nullptr));
    // The old task ends; the new wall connects and keeps its source.
    ASSERT_TRUE(wall.accept_within(5000));
    usleep(300000);
    ASSERT_TRUE(barco_source_binding(source, &w, &m, &n));
    EXPECT_EQ(statdev_info_get(wall_device, BARCOINFO_WALL, nullptr), w);
}

} // namespace
