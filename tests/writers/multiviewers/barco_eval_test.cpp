// Evaluation requests of Barco devices reach the wall's task through the real tally engine: a
// source's new text goes to its module as setsourcename and setsourcetally at once, and the
// wall device's text loads a layout when a module's layout changes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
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

} // namespace
