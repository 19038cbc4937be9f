// The Quartz serial reader while its records churn: the port record removed and set up again,
// and the outputs it polls and updates deleted and made again, with the router streaming
// updates and name replies all the while. Afterwards the last reader still applies an update.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <set>
#include <thread>

#include "readers/evertz/quartz_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class QuartzStress : public QuartzEnv {
protected:
    void churn_outputs() {
        for (const char *name : {"001[A]", "002[A]", "001[B]"}) {
            MEMIDX o = get_router_output_index(qz_, name, NT_SECONDARY);
            router_output_destroy(qz_, o);
            out(name);
        }
    }
    static constexpr int ROUNDS = 25;
};

TEST_F(QuartzStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    for (const char *name : {"001[A]", "002[A]", "001[B]"})
        out(name);
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        std::string burst;
        while (!stop) {
            int more = burst.empty() ? 4 : 0; // a new burst once the last one is out
            for (int k = 0; k < more; k++, n++) {
                burst += ".UAB00" + std::to_string(1 + n % 2) + "," + std::to_string(n % 9) + "\r";
                burst += n % 3 ? ".RASCAM " + std::to_string(n % 7) + "\r" : ".E\r";
            }
            pty_.write_some(burst);
            pty_.read(4096, 1); // what the reader asks is read away
            usleep(500);
        }
        // The rest of the last burst: the line ends after a whole message.
        for (int i = 0; i < 2000 && !burst.empty(); i++) {
            pty_.write_some(burst);
            pty_.read(4096, 1);
        }
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(qz_));
        churn_outputs();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(quartz_remove(PORT, qz_, TRUE));
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(quartz_remove(PORT, qz_, TRUE));
                       EXPECT_TRUE(setup(qz_));
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    // The flood overruns the receive ring of a slow build (each overrun is reported); the check's
    // report goes once every message already received has been handled, or it would be dropped
    // with them.
    QUARTZ_PORT *p = quartz_port_of(PORT);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(wait_until(
        [&] {
            return __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE) ==
                   __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
        },
        10000));
    EXPECT_TRUE(wait_until(
        [&] {
            pty_.read(4096, 1); // what the reader asks is read away, as the router does
            say(".UA002,077\r");
            return wait_until([&] { return carries("002[A]") == "077[A]"; }, 1000);
        },
        20000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
