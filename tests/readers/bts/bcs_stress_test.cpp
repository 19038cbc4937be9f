// The BCS Z-command reader while its records churn: the port record removed and set up again,
// and the outputs it polls and updates deleted and made again, with the router answering and
// streaming unasked status replies, XON and XOFF all the while. Afterwards the last reader
// still applies a reply, also once the router was off for 10 s and on again while the record
// was removed and made again.
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "readers/bts/bcs_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class BcsStress : public BcsEnv {
protected:
    void churn_outputs() {
        for (const char *name : NAMES) {
            MEMIDX o = get_router_output_index(r_, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(r_, o);
            }
            out(name);
        }
    }
    static constexpr const char *NAMES[] = {"001", "001[1]", "001[2]", "002[2]"};
    static constexpr int ROUNDS = 25;
};

TEST_F(BcsStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    make_router(RM_BCS3000A);
    for (const char *name : NAMES)
        out(name);
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        std::string burst;
        while (!stop) {
            if (burst.empty()) {
                for (int k = 0; k < 4; k++, n++) {
                    burst += "ZA\rZX\rZY\r";
                    burst += "ZR001" + std::to_string(100 + n % 9) + (n % 2 ? "1\r" : "12\r");
                    burst += "ZR002" + std::to_string(200 + n % 7) + "2\r";
                    burst += n % 3 ? "\x13" : "\x11";
                    if (n % 5 == 0)
                        burst += "ZR00" + std::string(40, '9') + "\r";
                }
                burst += "\x11";
            }
            pty_.write_some(burst);
            pty_.read(4096, 1); // what the reader sends is read away
            usleep(500);
        }
        // The rest of the last burst: the line ends after a whole message and XON.
        for (int i = 0; i < 2000 && !burst.empty(); i++) {
            pty_.write_some(burst);
            pty_.read(4096, 1);
        }
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup());
        churn_outputs();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(remove());
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(remove());
                       EXPECT_TRUE(setup());
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    // Outputs made before the last task published its tables were refused, to be offered
    // again: made once more now, as the router model would offer them.
    ASSERT_TRUE(task_ready());
    churn_outputs();
    // The flood still queued on the line fills the receive ring (a message that finds it full
    // is dropped): the check's reply goes once the line is quiet and the ring read.
    BCS_RX_CTRL *rx = &record()->rx;
    WORD last_put = 0xFFFF;
    EXPECT_TRUE(wait_until(
        [&] {
            WORD put = __atomic_load_n(&rx->put, __ATOMIC_ACQUIRE);
            bool quiet = put == last_put && __atomic_load_n(&rx->get, __ATOMIC_ACQUIRE) == put;
            last_put = put;
            usleep(200000);
            return quiet;
        },
        20000));
    EXPECT_TRUE(wait_until(
        [&] {
            pty_.read(4096, 1); // what the reader sends is read away, as the router does
            say("\x11\rZR0010771\r");
            return wait_until([&] { return carries("001") == "077"; }, 1000);
        },
        20000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
