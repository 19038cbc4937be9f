// The K-Frame reader while its records churn: the port record removed and set up again, and the
// switcher output, an engine input bus and a source input deleted and made again, with the
// switcher answering every map request with its whole load and streaming output changes with
// their set-completes and heartbeats on every connection all the while. Afterwards the last
// reader still follows a change.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <atomic>
#include <set>
#include <thread>

#include "readers/gv/kframe_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class KframeStress : public KframeEnv {
protected:
    void churn() {
        for (const char *name : {"op.1", "M1.Bkgd"}) {
            MEMIDX o = get_router_output_index(kf_, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(kf_, o);
            }
            out(name);
        }
        MEMIDX i = get_router_input_index(kf_, "13", NT_SECONDARY);
        if (i != NULL_MEMIDX)
            router_input_destroy(kf_, i);
    }
    static constexpr int ROUNDS = 20;
};

TEST_F(KframeStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Listener l;
    KframeScript script;
    const std::string load = script.load();
    std::atomic<bool> stop{false};
    std::vector<int> conns; // the switcher thread's until it ends
    std::thread switcher([&] {
        unsigned n = 0;
        while (!stop) {
            int c = accept_within(l.fd(), 1);
            if (c >= 0) {
                conns.push_back(c);
                send(c, load.data(), load.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            n++;
            int ls = 12 + static_cast<int>(n % 2);
            std::string burst = etp("<OutputTally><Output OutNum=\"1\" Suite=\"1\" LogSrc=\"" +
                                    std::to_string(ls) + "\"/></OutputTally>\n") +
                                KframeScript::set_complete() + etp("<Heartbeat/>\n");
            for (int fd : conns) {
                std::string asked = read_n(fd, 8192, 0);
                if (asked.find("OutputTallyMap-Request") != std::string::npos)
                    send(fd, load.data(), load.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                send(fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            usleep(2000);
        }
    });
    std::string format = ":" + std::to_string(l.port());
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(kf_, 0x7F000001, 0, format));
        churn();
        usleep(static_cast<useconds_t>(20000 + (round % 5) * 20000));
        churn();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(kframe_remove(0, kf_, TRUE));
        }
    }
    // The last record follows the switcher.
    ASSERT_TRUE(
        wait_until([&] { return carries("op.1") == "12" || carries("op.1") == "13"; }, 15000));
    stop = true;
    switcher.join();
    for (int fd : conns)
        fds_.push_back(fd);
    std::string change =
        etp("<OutputTally><Output OutNum=\"1\" Suite=\"1\" LogSrc=\"13\"/></OutputTally>\n") +
        KframeScript::set_complete();
    EXPECT_TRUE(wait_until(
        [&] {
            for (int fd : conns) {
                read_n(fd, 8192, 0);
                send(fd, change.data(), change.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            return carries("op.1") == "13" && label("13") == "CAM13";
        },
        10000));

    // The switcher restarts: away for a while (the record removed and made again meanwhile),
    // then back on its port, where the reader loads it again and follows its tally.
    const uint16_t port = l.port();
    far_end_outage(
        [&] {
            for (int fd : fds_)
                close(fd);
            fds_.clear();
            l.close_all();
        },
        [&] {
            EXPECT_TRUE(kframe_remove(0, kf_, TRUE));
            EXPECT_TRUE(setup(kf_, 0x7F000001, 0, format));
            churn();
            usleep(100000);
        },
        [] {});
    int back_fd = listen_on("127.0.0.1", port);
    ASSERT_GE(back_fd, 0);
    std::string tally12 =
        etp("<OutputTally><Output OutNum=\"1\" Suite=\"1\" LogSrc=\"12\"/></OutputTally>\n") +
        KframeScript::set_complete() + etp("<Heartbeat/>\n");
    TcpFarEndBack back(
        back_fd,
        [&](const std::string &asked) {
            return asked.find("OutputTallyMap-Request") != std::string::npos ? load : "";
        },
        tally12, 200, load);
    EXPECT_TRUE(wait_until([&] { return carries("op.1") == "12"; }, 30000))
        << carries("op.1") << "; the reader said: " << back.heard();
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
