// The alarm bus reader while its records churn: the bus port removed and set up again and the
// controller's output deleted and made again, while the bus master polls, walks and answers
// and another thread reads the alarm texts. Afterwards the last set-up walks the controller.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <set>
#include <thread>

#include "readers/record_churn.h"
#include "readers/zeb/qralma_env.h"
#include "router/xpt.h"

using namespace zeb_test;

namespace {

constexpr int ROUNDS = 12;

class AlarmStress : public AlarmEnv {};

TEST_F(AlarmStress, BusAndControllerRecordsChurnWhileTheMasterPollsAndTextsAreRead) {
    master_->add(alarm_cam1());
    master_->echo = true;
    ASSERT_NO_FATAL_FAILURE(start_bus());
    ASSERT_NE(define("CAM1"), NULL_MEMIDX);
    master_->start();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            alx("", "", "", "", "", "ABCD5");
            alx("CAM*", "#1", "", "", ",A", "D");
            aln("CAM1", "#2");
            usleep(2000);
        }
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        usleep(static_cast<useconds_t>(100000 + (round % 4) * 150000));
        MEMIDX o = get_router_output_index(router_, "CAM1", NT_SECONDARY);
        if (o != NULL_MEMIDX) {
            router_output_destroy(router_, o);
        }
        ASSERT_NE(define("CAM1"), NULL_MEMIDX);
        if (round % 3 == 2) {
            ASSERT_TRUE(qralma_remove(PORT, router_, TRUE));
            ASSERT_TRUE(qralma_setup(PORT, 0, 0, 0, 0, "", RM_QRALMA, router_, TRUE));
            MEMIDX again = get_router_output_index(router_, "CAM1", NT_SECONDARY);
            ASSERT_NE(again, NULL_MEMIDX);
            // Set-up offers the router's outputs as the device framework does.
            router_event(router_, again, OUTEVT_CREATE);
            master_->forget();
        }
    }
    stop = true;
    reader.join();
    ASSERT_TRUE(wait_until([&] { return configured("CAM1", 3); }, 60000))
        << master_->heard().size();
    // The bus master stops polling for a while, the records made again meanwhile; once it
    // polls again the controller's walk is read again.
    far_end_outage([&] { master_->stop(); },
                   [&] {
                       MEMIDX o = get_router_output_index(router_, "CAM1", NT_SECONDARY);
                       if (o != NULL_MEMIDX)
                           router_output_destroy(router_, o);
                       EXPECT_NE(define("CAM1"), NULL_MEMIDX);
                       EXPECT_TRUE(qralma_remove(PORT, router_, TRUE));
                       EXPECT_TRUE(qralma_setup(PORT, 0, 0, 0, 0, "", RM_QRALMA, router_, TRUE));
                       MEMIDX again = get_router_output_index(router_, "CAM1", NT_SECONDARY);
                       if (again != NULL_MEMIDX)
                           router_event(router_, again, OUTEVT_CREATE);
                       usleep(300000);
                   },
                   [&] {
                       master_->forget();
                       master_->start();
                   });
    EXPECT_TRUE(wait_until([&] { return configured("CAM1", 3); }, 60000))
        << master_->heard().size();
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
