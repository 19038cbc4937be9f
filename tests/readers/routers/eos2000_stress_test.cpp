// The Talia EOS-2000 reader while its records churn: the port record removed and set up again
// (its tables asked for anew each time), and the outputs it maps deleted and made again, with
// the controller serving the tables and pushing reports all the while. Afterwards the last
// reader still follows a report, also once the controller was off for 10 s and on again
// while the record was removed and made again.
#include <atomic>
#include <set>
#include <thread>

#include "readers/record_churn.h"
#include "readers/routers/eos2000_env.h"

using namespace zeb_test;

namespace {

class EosStress : public EosEnv {
protected:
    void churn_outputs() {
        for (const char *name : {"VTR 3[1]", "VTR3[1]", "VTR 3[2]"}) {
            MEMIDX o = get_router_output_index(eos_, name, NT_SECONDARY);
            router_output_destroy(eos_, o);
            out(name);
        }
    }
    static constexpr int ROUNDS = 15;
};

TEST_F(EosStress, RecordsRemovedAndMadeAgainWhileReportsFlow) {
    start_controller();
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        for (unsigned n = 0; !stop; n++) {
            say(eos_report(7, {n % 2 ? 6u : 11u, 3}));
            usleep(3000);
        }
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(eos_));
        if (round == 0) {
            // Made once the reader is there, as a unit loading its records makes them.
            for (const char *name : {"VTR 3[1]", "VTR3[1]", "VTR 3[2]"})
                out(name);
        }
        churn_outputs();
        usleep(static_cast<useconds_t>(30000 + (round % 5) * 40000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(eos2000a_remove(PORT, eos_, TRUE));
        }
    }
    stop = true;
    pusher.join();
    // The controller is switched off for a while (the line goes silent), the record removed and
    // made again meanwhile; switched on again, it has lost what was sent to it meanwhile, and
    // the reader reads it again.
    far_end_outage([&] { stop_controller(); },
                   [&] {
                       EXPECT_TRUE(eos2000a_remove(PORT, eos_, TRUE));
                       EXPECT_TRUE(setup(eos_));
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] {
                       pty_.read(1 << 20, 100);
                       start_controller();
                   });
    ASSERT_TRUE(wait_until(
        [&] {
            EOS2000_PORT *p = eos2000_port_of(PORT);
            return p && (__atomic_load_n(&p->_tbl_present, __ATOMIC_ACQUIRE) & 7) == 7 &&
                   __atomic_load_n(&p->_tbl_write_req, __ATOMIC_ACQUIRE) == 0;
        },
        20000));
    ASSERT_TRUE(say(eos_report(7, {3, 6})));
    EXPECT_TRUE(wait_until(
        [&] { return carries("VTR 3[1]") == "BLACK[1]" && carries("VTR 3[2]") == "CAM 6[2]"; },
        10000))
        << carries("VTR 3[1]") << " / " << carries("VTR 3[2]");
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
