// The Kahuna reader under churn: the fake switcher streams its tables on the pty every 20 ms
// while the switcher's record is removed and set up again (each set-up learning the tables
// anew), and another thread keeps renaming the switcher's inputs (the input-name callback
// appends while the port task drains). Each round's aux source must reach the model, and the
// records, the task and the port come back whole.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <thread>

#include "kahuna_env.h"
#include "peers/fake_peer.h"
#include "readers/record_churn.h"

namespace zeb_test {
namespace {

class KahunaStress : public KahunaEnv {};

TEST_F(KahunaStress, RecordsRemovedAndMadeAgainWhileTablesFlow) {
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    std::string log =
        std::string(getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp") + "/fake_kahuna.log";
    FakePeer peer(ZEB_FAKE_SWITCHER, {"kahuna", "pty", path, "20"}, log);
    ASSERT_TRUE(peer.ready());
    sw_ = make_kahuna("KH1");
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        PPORT pport = get_physical_port(RM_GVKAHUNA, PORT);
        for (int i = 0; !stop; i++) {
            MEMIDX input =
                get_router_input_index(sw_, std::to_string(1 + i % 40).c_str(), NT_SECONDARY);
            if (input != NULL_MEMIDX) {
                set_router_input_label_conditionally(input, "X", 1, "X", 1);
                kahuna_init_fnc(pport, sw_, input, OUTEVT_INAME);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 1; round <= 12; round++) {
        SCOPED_TRACE(round);
        std::string source = std::to_string(10 + round);
        peer.say("set OP0 0 " + source);
        ASSERT_TRUE(kahuna_up(sw_));
        EXPECT_TRUE(through_window([&] { return carries("OP1") == source; }));
        EXPECT_TRUE(kahuna_remove(PORT, sw_, TRUE));
        EXPECT_EQ(kahuna_port_of(PORT), nullptr);
    }
    // The switcher is switched off for a while (its stream stops), the record made and removed
    // again meanwhile; switched on again, it is read again.
    far_end_outage([&] { kill(peer.pid, SIGSTOP); },
                   [&] {
                       EXPECT_TRUE(kahuna_up(sw_));
                       usleep(100000);
                       EXPECT_TRUE(kahuna_remove(PORT, sw_, TRUE));
                   },
                   [&] { kill(peer.pid, SIGCONT); });
    peer.say("set OP0 0 55");
    ASSERT_TRUE(kahuna_up(sw_));
    EXPECT_TRUE(through_window([&] { return carries("OP1") == "55"; })) << carries("OP1");
    EXPECT_TRUE(kahuna_remove(PORT, sw_, TRUE));
    stop = true;
    renamer.join();
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    // The last record went back: all four are free again, each with a task of its own.
    std::vector<PtyPair> ptys(4);
    for (LPORT port = 4; port < 8; port++) {
        char other[256] = "";
        ASSERT_TRUE(comasync_port_path(port, other, sizeof other));
        ASSERT_TRUE(ptys[port - 4].open_at("", other));
        char name[8];
        snprintf(name, sizeof name, "KH%d", port);
        EXPECT_TRUE(kahuna_up(make_kahuna(name, port), port));
        ASSERT_NE(kahuna_port_of(port), nullptr) << port;
        EXPECT_NE(kahuna_port_of(port)->task_no, NULL_TASK);
    }
}

} // namespace
} // namespace zeb_test
