// The S-Core reader's slot given back and taken again, over and over, while the server's flow
// changes as fast as full reads follow it and the router's output is destroyed and made again:
// each round's task ends, the next one reads the router afresh, and the last one still follows.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <memory>
#include <set>
#include <thread>

#include "readers/evs/score_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class ScoreStress : public ScoreEnv {};

TEST_F(ScoreStress, SlotsRemovedAndMadeAgainWhileFlowsChange) {
    out("005[1]");
    auto fake =
        std::make_unique<FakePeer>(ZEB_FAKE_SCORE, std::vector<std::string>{}, peer_log("stress"));
    FakePeer &peer = *fake;
    ASSERT_TRUE(peer.ready());
    const int port = peer.port;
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

    // The server restarts: away for a while (the slot removed and made again meanwhile), then
    // back on its port with the flow on IN9, which the reader reads.
    far_end_outage(
        [&] { fake.reset(); },
        [&] {
            evs_score_remove(0, vid_, TRUE);
            std::string format = ":" + std::to_string(port);
            EXPECT_TRUE(
                evs_score_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_EVS_SCORE, vid_, TRUE));
            router_output_destroy(vid_, get_router_output_index(vid_, "005[1]", NT_SECONDARY));
            out("005[1]");
            usleep(100000);
        },
        [&] {
            fake = std::make_unique<FakePeer>(ZEB_FAKE_SCORE,
                                              std::vector<std::string>{std::to_string(port)},
                                              peer_log("stress-back"));
            ASSERT_TRUE(fake->ready());
            fake->say("set OUT5 IN9");
        });
    EXPECT_TRUE(wait_until([&] { return carried(vid_, "005[1]") == "009[1]"; }, 30000))
        << carried(vid_, "005[1]");
    evs_score_remove(0, vid_, TRUE);
    EXPECT_EQ(evs_score_slot_of(vid_), nullptr);
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
