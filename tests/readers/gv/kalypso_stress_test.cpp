// The Kalypso reader under churn: the fake switcher streams its tables on the pty every 20 ms
// while the switcher's record is removed and set up again, and another thread keeps renaming
// the switcher's inputs (the input-name callback appends while the port task drains). Each
// round's aux source must reach the model, and the record and port come back whole.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <thread>

#include "kalypso_env.h"
#include "peers/fake_peer.h"
#include "readers/record_churn.h"

namespace zeb_test {
namespace {

class KalypsoStress : public KalypsoEnv {};

TEST_F(KalypsoStress, RecordsRemovedAndMadeAgainWhileTablesFlow) {
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    std::string log =
        std::string(getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp") + "/fake_switcher.log";
    FakePeer peer(ZEB_FAKE_SWITCHER, {"kalypso", "pty", path, "20"}, log);
    ASSERT_TRUE(peer.ready());
    sw_ = make_router("SW1");
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        PPORT pport = get_physical_port(RM_GVKALYPSO, PORT);
        for (int i = 0; !stop; i++) {
            MEMIDX input =
                get_router_input_index(sw_, std::to_string(1 + i % 40).c_str(), NT_SECONDARY);
            if (input != NULL_MEMIDX) {
                set_router_input_label_conditionally(input, "X", 1, "X", 1);
                kalypso_init_fnc(pport, sw_, input, OUTEVT_INAME);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 1; round <= 12; round++) {
        SCOPED_TRACE(round);
        int source = 10 + round;
        peer.say("set OP0 0 " + std::to_string(source));
        ASSERT_TRUE(setup(sw_));
        EXPECT_TRUE(wait_for([&] { return carries("OP1") == std::to_string(source); }, 5000));
        EXPECT_TRUE(kalypso_remove(PORT, sw_, TRUE));
        EXPECT_EQ(kalypso_port_of(PORT), nullptr);
    }
    // The switcher is switched off for a while (its stream stops), the record made and removed
    // again meanwhile; switched on again, it is read again.
    far_end_outage([&] { kill(peer.pid, SIGSTOP); },
                   [&] {
                       EXPECT_TRUE(setup(sw_));
                       usleep(100000);
                       EXPECT_TRUE(kalypso_remove(PORT, sw_, TRUE));
                   },
                   [&] { kill(peer.pid, SIGCONT); });
    peer.say("set OP0 0 55");
    ASSERT_TRUE(setup(sw_));
    EXPECT_TRUE(wait_for([&] { return carries("OP1") == "55"; }, 10000)) << carries("OP1");
    EXPECT_TRUE(kalypso_remove(PORT, sw_, TRUE));
    stop = true;
    renamer.join();
    // The last record went back: all eight are free again.
    std::vector<PtyPair> ptys(8);
    for (LPORT port = 4; port < 12; port++) {
        char other[256] = "";
        ASSERT_TRUE(comasync_port_path(port, other, sizeof other));
        ASSERT_TRUE(ptys[port - 4].open_at("", other));
        char name[8];
        snprintf(name, sizeof name, "K%d", port);
        EXPECT_TRUE(setup(make_router(name, port), port));
        EXPECT_NE(kalypso_port_of(port), nullptr) << port;
    }
}

} // namespace
} // namespace zeb_test
