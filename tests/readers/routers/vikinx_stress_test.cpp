// The VikinX reader while its records churn: the port record removed and set up again, and the
// outputs it polls and updates deleted and made again, with the router answering pings and
// streaming "x" and "s" lines on every connection all the while. Afterwards the last reader
// still applies a crosspoint; and once the router was away for 10 s while the record was removed
// and made again, the reader asks it for its levels again.
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "readers/record_churn.h"
#include "readers/routers/vikinx_env.h"

using namespace zeb_test;

namespace {

class VikinxStress : public VikinxEnv {
protected:
    void churn() {
        for (const char *name : {"001[1]", "002[1]", "001[2]"}) {
            MEMIDX o = get_router_output_index(vx_, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(vx_, o);
            }
            out(name);
        }
    }
    static constexpr int ROUNDS = 25;
};

TEST_F(VikinxStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    int lfd = listen_on("127.0.0.28", VIKINX_TCPIP_PORT);
    ASSERT_GE(lfd, 0);
    fds_.push_back(lfd);
    std::atomic<bool> stop{false};
    std::vector<int> conns; // the router thread's until it ends
    std::thread router([&] {
        unsigned n = 0;
        while (!stop) {
            int c = accept_within(lfd, 1);
            if (c >= 0)
                conns.push_back(c);
            std::string burst;
            for (int k = 0; k < 4; k++, n++) {
                burst += "x l" + std::to_string(1 + n % 2) + " " + std::to_string(n % 9) + " " +
                         std::to_string(1 + n % 2) + "\n";
                burst += n % 3 ? "s l1 " + std::to_string(n % 5) + " 3  u 4\n" : "pong\n";
                burst += n % 5 ? "* status\n" : "event 1\n";
            }
            for (int fd : conns) {
                std::string asked = read_n(fd, 4096, 0);
                send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (asked.find("ping") != std::string::npos)
                    send(fd, "pong\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            usleep(500);
        }
    });
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(vx_, 28));
        churn();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(vikinx_remove(0, vx_, TRUE));
        }
    }
    // Once the last record reads its connection (the streamed crosspoints reach the outputs
    // made last), a crosspoint on every connection reaches it.
    ASSERT_TRUE(wait_until([&] { return carries("001[1]") != ""; }, 15000));
    stop = true;
    router.join();
    for (int fd : conns)
        fds_.push_back(fd);
    EXPECT_TRUE(wait_until(
        [&] {
            for (int fd : conns)
                send(fd, "x l1 77 2\n", 10, MSG_NOSIGNAL | MSG_DONTWAIT);
            return carries("002[1]") == "077[1]";
        },
        15000));

    // The router goes away for a while, the record removed and made again meanwhile; it comes
    // back with other crosspoints, which it only gives when asked for its levels.
    far_end_outage(
        [&] {
            for (int fd : fds_)
                close(fd);
            fds_.clear();
        },
        [&] {
            EXPECT_TRUE(vikinx_remove(0, vx_, TRUE));
            EXPECT_TRUE(setup(vx_, 28));
            churn();
            usleep(100000);
        },
        [&] {
            lfd = listen_on("127.0.0.28", VIKINX_TCPIP_PORT);
            ASSERT_GE(lfd, 0);
            fds_.push_back(lfd);
        });
    std::atomic<bool> done{false};
    std::vector<int> back;
    std::string heard; // what the reader said to the router back, for a failure's message
    std::thread restarted([&] {
        while (!done) {
            int c = accept_within(lfd, 1);
            if (c >= 0)
                back.push_back(c);
            for (int fd : back) {
                std::string asked = read_n(fd, 4096, 1);
                if (heard.size() < 200)
                    heard += asked;
                if (asked.find("ping") != std::string::npos)
                    send(fd, "pong\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (asked.find("s l1") != std::string::npos)
                    send(fd, "s l1 0 0 55\n", 12, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            usleep(1000);
        }
    });
    bool read_again = wait_until([&] { return carries("002[1]") == "055[1]"; }, 30000);
    done = true;
    restarted.join();
    EXPECT_TRUE(read_again) << carries("002[1]") << "; connections " << back.size()
                            << ", the reader said: " << heard;
    for (int fd : back)
        fds_.push_back(fd);
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
