// The Encore serial reader while its records churn: the device removed and set up again, and
// the outputs it subscribes and updates deleted and made again, with the router answering the
// session and streaming notifications all the while. Afterwards the last device still enters
// a notification.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <set>
#include <thread>

#include "readers/gv/encore_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class EncoreStress : public EncoreEnv {
protected:
    void churn_outputs() {
        for (const char *name : {"MON1", "MON1[1]", "MON2"}) {
            MEMIDX o = get_router_output_index(p1_, name, NT_SECONDARY);
            router_output_destroy(p1_, o);
            out(p1_, name);
        }
    }
    MEMIDX p1_ = NULL_MEMIDX;
    static constexpr int ROUNDS = 12;
};

TEST_F(EncoreStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    p1_ = make_router("P1");
    for (const char *name : {"MON1", "MON1[1]", "MON2"})
        out(p1_, name);
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned n = 0;
        while (!stop) {
            // Every frame of the reader is acknowledged and the session answered.
            std::string f = next_frame(20);
            if (text_of(f) == "RC\t")
                pty_.write(frame("RA\t", "2a"));
            else if (text_of(f).rfind("QD\t", 0) == 0)
                pty_.write(frame("DQ\t:MON2\t1\t0\t0\t:CAM1\t00000001\t0\t0", "2a"));
            pty_.write(
                frame("NY\tDS\t:MON1\t1\t0\t0\t:CAM" + std::to_string(n++ % 9) + "\t00000001\t0\t0",
                      "2a"));
        }
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(p1_));
        churn_outputs();
        usleep(static_cast<useconds_t>(20000 + (round % 4) * 20000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(encorea_remove(PORT, p1_, TRUE));
            bound_.clear();
        }
    }
    stop = true;
    router.join();
    // The router is switched off for a while (the line goes silent), the record removed and made
    // again meanwhile; switched on again, it has lost what was sent to it meanwhile.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(encorea_remove(PORT, p1_, TRUE));
                       bound_.clear();
                       EXPECT_TRUE(setup(p1_));
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] { pty_.read(1 << 20, 100); });
    // The last device takes a session and a notification once the stream has stopped.
    EXPECT_TRUE(wait_until(
        [&] {
            std::string f = next_frame(200);
            if (text_of(f) == "RC\t")
                pty_.write(frame("RA\t", "2a"));
            pty_.write(frame("NY\tDS\t:MON1\t1\t0\t0\t:CAM77\t00000001\t0\t0", "2a"));
            return carried(p1_, "MON1") == "CAM77";
        },
        20000));
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
