// The S-Core reader's slot given back and taken again, over and over, while the server's flow
// changes as fast as full reads follow it and the router's output is destroyed and made again:
// each round's task ends, the next one reads the router afresh, and the last one still follows.
#include <atomic>
#include <set>
#include <thread>

#include "readers/evs/score_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class ScoreStress : public ScoreEnv {};

TEST_F(ScoreStress, SlotsRemovedAndMadeAgainWhileFlowsChange) {
    out("005[1]");
    FakePeer peer(ZEB_FAKE_SCORE, {}, peer_log("stress"));
    ASSERT_TRUE(peer.ready());
    forget_output();
    std::atomic<bool> stop{false};
    std::thread changes([&] {
        for (unsigned n = 0; !stop; n++) {
            peer.say(n % 2 ? "set OUT5 IN9" : "set OUT5 IN7");
            usleep(20000);
        }
    });
    constexpr int ROUNDS = 15;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        size_t mark = peer.mark();
        setup_on(peer);
        ASSERT_TRUE(peer.wait_for("rx ", 1, 8000, mark));
        MEMIDX gone = get_router_output_index(vid_, "005[1]", NT_SECONDARY);
        router_output_destroy(vid_, gone);
        out("005[1]");
        usleep(static_cast<useconds_t>(20000 + (round % 4) * 40000));
        if (round + 1 < ROUNDS)
            evs_score_remove(0, vid_, TRUE);
    }
    // The last slot is alive: output 005[1] follows the flow, IN7 and IN9 in turn.
    std::set<std::string> seen;
    wait_until(
        [&] {
            seen.insert(carried(vid_, "005[1]"));
            return seen.count("007[1]") && seen.count("009[1]");
        },
        10000);
    EXPECT_TRUE(seen.count("007[1]") && seen.count("009[1]"));
    stop = true;
    changes.join();
    evs_score_remove(0, vid_, TRUE);
    EXPECT_EQ(evs_score_slot_of(vid_), nullptr);
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
