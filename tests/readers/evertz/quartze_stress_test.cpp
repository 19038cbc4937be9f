// The Quartz TCP reader (and its NS-Bus copy) while its records churn: the port record removed
// and set up again, and the outputs and inputs it polls and names deleted and made again, with
// the router streaming updates, answers, heartbeats and names on every connection all the
// while. Afterwards the last reader still applies an update.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <set>
#include <thread>

#include "readers/evertz/quartze_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class QuartzeStress : public QuartzeEnv, public ::testing::WithParamInterface<bool> {
protected:
    bool nsbus() const override { return GetParam(); }
    void churn() {
        for (const char *name : {"001[A]", "002[A]", "001[B]"}) {
            MEMIDX o = get_router_output_index(eq_, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(eq_, o);
            }
            out(name);
        }
        for (const char *name : {"003[A]", "004[B]"}) {
            MEMIDX i = get_router_input_index(eq_, name, NT_SECONDARY);
            if (i != NULL_MEMIDX)
                router_input_destroy(eq_, i);
            in(name);
        }
    }
    static constexpr int ROUNDS = 25;
};

TEST_P(QuartzeStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Listener l;
    std::atomic<bool> stop{false};
    std::vector<int> conns; // the router thread's until it ends
    std::thread router([&] {
        unsigned n = 0;
        while (!stop) {
            int c = accept_within(l.fd(), 1);
            if (c >= 0)
                conns.push_back(c);
            std::string burst;
            for (int k = 0; k < 4; k++, n++) {
                burst += ".UAB00" + std::to_string(1 + n % 2) + "," + std::to_string(n % 9) + "\r";
                burst += n % 3 ? ".RAS3,CAM " + std::to_string(n % 7) + "\n" : ".#01\r";
                burst += n % 5 ? ".AA001,00" + std::to_string(n % 4) + "\r" : ".E\r.P\r";
            }
            for (int fd : conns) {
                send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                read_n(fd, 4096, 0); // what the reader asks is read away
            }
            usleep(500);
        }
    });
    std::string format = ":" + std::to_string(l.port());
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(eq_, 0x7F000001, 0, format));
        churn();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(remove(eq_));
        }
    }
    // Once the last record reads its connection (the streamed updates reach the outputs made
    // last), an update on every connection reaches it.
    ASSERT_TRUE(wait_until([&] { return carries("001[B]") != ""; }, 10000));
    stop = true;
    router.join();
    for (int fd : conns)
        fds_.push_back(fd);
    EXPECT_TRUE(wait_until(
        [&] {
            for (int fd : conns)
                send(fd, ".UA002,077\r", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
            return carries("002[A]") == "077[A]";
        },
        10000));

    // The router restarts: away for a while (the record removed and made again meanwhile),
    // then back on its port with another crosspoint, which the reader reads.
    const uint16_t port = l.port();
    far_end_outage(
        [&] {
            for (int fd : fds_)
                close(fd);
            fds_.clear();
            l.close_all();
        },
        [&] {
            EXPECT_TRUE(remove(eq_));
            EXPECT_TRUE(setup(eq_, 0x7F000001, 0, format));
            churn();
            usleep(100000);
        },
        [] {});
    int back_fd = listen_on("127.0.0.1", port);
    ASSERT_GE(back_fd, 0);
    TcpFarEndBack back(back_fd, nullptr, ".UA002,055\r", 200);
    EXPECT_TRUE(wait_until([&] { return carries("002[A]") == "055[A]"; }, 30000))
        << carries("002[A]") << "; the reader said: " << back.heard();
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

INSTANTIATE_TEST_SUITE_P(Rows, QuartzeStress, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "Nsbus" : "Quartze");
                         });

} // namespace
