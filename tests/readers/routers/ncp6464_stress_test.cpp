// The VD6464 reader while its records churn: the port record removed and set up again, and the
// outputs it polls and updates deleted and made again, with the router streaming crosspoints
// all the while. Afterwards the last reader still applies a crosspoint, also once the router was
// off for 10 s and on again while the record was removed and made again.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "readers/record_churn.h"
#include "readers/routers/ncp6464_env.h"

using namespace zeb_test;

namespace {

class NcpStress : public NcpEnv {
protected:
    void churn_outputs() {
        for (const char *name : names_) {
            MEMIDX o = get_router_output_index(ne_, name, NT_SECONDARY);
            router_output_destroy(ne_, o);
            out(name);
        }
    }
    const char *names_[3] = {"001[A1]", "002[1]", "002[V1]"};
    static constexpr int ROUNDS = 25;
};

TEST_F(NcpStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    for (const char *name : names_)
        out(name);
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        std::string burst;
        while (!stop) {
            int more = burst.empty() ? 8 : 0; // a new burst once the last one is out
            for (int k = 0; k < more; k++, n++) {
                // Audio level 1 destination 1, or video level 1 destination 2, source n % 9.
                BYTE m[3] = {static_cast<BYTE>(n % 2 ? 0x90 : 0xA0),
                             static_cast<BYTE>(n % 2 ? 0 : 1), static_cast<BYTE>(n % 9)};
                burst.append(reinterpret_cast<const char *>(m), sizeof m);
            }
            pty_.write_some(burst);
            pty_.read(4096, 1); // what the reader asks is read away
            usleep(500);
        }
        // The rest of the last burst, however slowly the reader takes it on a loaded machine:
        // the line ends after a whole message, or the next one would be read out of step.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!burst.empty() && std::chrono::steady_clock::now() < until) {
            pty_.write_some(burst);
            pty_.read(4096, 1);
        }
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(ne_));
        churn_outputs();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(ncp_remove(PORT, ne_, TRUE));
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile, and the
    // reader reads it again.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(ncp_remove(PORT, ne_, TRUE));
                       EXPECT_TRUE(setup(ne_));
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    EXPECT_TRUE(wait_until(
        [&] {
            pty_.read(4096, 1); // what the reader asks is read away, as the router does
            say("A0 01 4C");
            return wait_until([&] { return carries("002[V1]") == "077[V1]"; }, 1000);
        },
        20000));
    EXPECT_EQ(carries("002[1]"), "077[1]");
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
