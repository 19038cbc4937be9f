// The NVISION serial reader while its records churn: two routers of one port removed and set
// up again, and the outputs they poll and update deleted and made again, with the line carrying
// status and change frames for both all the while. Afterwards the last set-up still applies a
// change frame, also once the router was off for 10 s and on again while the records churned.
#include <atomic>
#include <set>
#include <thread>

#include "readers/nvision/nvision_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class NvisionStress : public NvisionEnv {
protected:
    void churn(MEMIDX r) {
        for (const char *name : {"1[1]", "2[1]", "1[2]"}) {
            MEMIDX o = get_router_output_index(r, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(r, o);
            }
            out(r, name);
        }
    }
    static constexpr int ROUNDS = 15;
};

TEST_F(NvisionStress, RecordsRemovedAndMadeAgainWhileFramesFlow) {
    MEMIDX a = make_router("NV3512 A"), b = make_router("NV3128 B");
    std::atomic<bool> stop{false};
    std::atomic<int> source{1};
    auto line_loop = [&] {
        for (unsigned n = 0; !stop; n++) {
            int from = source == 1 ? static_cast<int>(n % 9) : source.load();
            int ssid = n % 2 ? 12 : 28, level = 1 + (n / 2) % 2;
            say(nvision_frame(ssid, level, {0xDA, 0, 2, 0, from, 0, 1, 0, from, 0, 2}));
            say(nvision_frame(ssid, level, {0xD0, 0, from, 0, 1 + static_cast<int>(n % 2)}));
            usleep(3000);
        }
    };
    std::thread line(line_loop);
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(a));
        ASSERT_TRUE(setup(b));
        churn(a);
        churn(b);
        usleep(static_cast<useconds_t>(20000 + (round % 4) * 20000));
        churn(a);
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(nvision_remove(PORT, round % 2 ? a : b, TRUE));
            ASSERT_TRUE(nvision_remove(PORT, round % 2 ? b : a, TRUE));
        }
    }
    source = 77;
    EXPECT_TRUE(wait_until([&] { return carried(a, "2[1]") == "77[1]"; }, 10000));
    EXPECT_TRUE(wait_until([&] { return carried(b, "2[1]") == "77[1]"; }, 10000));
    stop = true;
    line.join();

    // The router is switched off for a while (the line goes silent), both records removed and
    // made again meanwhile; switched on again, it has lost what was sent to it meanwhile, and
    // the readers follow it again.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(nvision_remove(PORT, a, TRUE));
                       EXPECT_TRUE(nvision_remove(PORT, b, TRUE));
                       EXPECT_TRUE(setup(a));
                       EXPECT_TRUE(setup(b));
                       churn(a);
                       churn(b);
                       usleep(100000);
                   },
                   [&] { ptys_[0]->read(1 << 20, 100); });
    stop = false;
    source = 55;
    line = std::thread(line_loop);
    EXPECT_TRUE(wait_until([&] { return carried(a, "2[1]") == "55[1]"; }, 20000));
    EXPECT_TRUE(wait_until([&] { return carried(b, "2[1]") == "55[1]"; }, 20000));
    stop = true;
    line.join();
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
