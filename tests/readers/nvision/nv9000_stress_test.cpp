// The NV9000 reader while its records churn: the router removed and set up again, and the
// outputs it subscribes and updates deleted and made again, with the router end streaming
// notifications and query replies on every connection all the while (split across reads).
// Afterwards the last set-up still applies a notification, and follows the router end again
// once it was away for 10 s (the record removed and made again meanwhile) and came back.
#include <poll.h>

#include <atomic>
#include <set>
#include <thread>

#include "readers/nvision/nv9000_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class Nv9000Stress : public Nv9000Env {
protected:
    void churn(MEMIDX r) {
        for (const char *name : {"001[1]", "002[1]", "001[2]"}) {
            MEMIDX o = get_router_output_index(r, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(r, o);
            }
            out(r, name);
        }
    }
    static constexpr int ROUNDS = 12;
};

TEST_F(Nv9000Stress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    uint16_t port = 0;
    int lfd = nv_listen("127.0.0.61", &port);
    ASSERT_GE(lfd, 0);
    fds_.push_back(lfd);
    std::atomic<bool> stop{false};
    std::atomic<DWORD> source{1};
    std::vector<int> conns; // the router thread's until it ends
    auto router_loop = [&] {
        unsigned n = 0;
        while (!stop) {
            pollfd p = {lfd, POLLIN, 0};
            if (poll(&p, 1, 1) == 1) {
                int c = accept(lfd, nullptr, nullptr);
                if (c >= 0)
                    conns.push_back(c);
            }
            std::vector<BYTE> burst;
            for (int k = 0; k < 3; k++, n++) {
                DWORD level = 1 + (n / 2) % 2, dest = 1 + n % 3;
                DWORD from = source == 1 ? n % 9 : source.load();
                std::vector<BYTE> m = n % 2 ? nv_message(CMD_NY, {1, 0, level, dest, from, 0, 0})
                                            : nv_message(CMD_QD_RES, {n, 1, level, dest, from, 0});
                burst.insert(burst.end(), m.begin(), m.end());
            }
            for (int &fd : conns) {
                if (fd < 0)
                    continue;
                char sink[4096];
                while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
                }
                // Two sends: messages cut across segments. A connection that cannot take a
                // whole burst (nobody reads it) is closed rather than left with a cut message.
                size_t half = burst.size() / 2 + 3;
                if (send(fd, burst.data(), half, MSG_NOSIGNAL | MSG_DONTWAIT) !=
                        static_cast<ssize_t>(half) ||
                    send(fd, burst.data() + half, burst.size() - half,
                         MSG_NOSIGNAL | MSG_DONTWAIT) !=
                        static_cast<ssize_t>(burst.size() - half)) {
                    close(fd);
                    fd = -1;
                }
            }
            usleep(2000);
        }
    };
    std::thread router(router_loop);
    // An assertion that ends the test early must still stop the router end: a thread left
    // joinable would abort the whole binary and lose the failure's own message.
    struct RouterEnd {
        std::atomic<bool> &stop;
        std::thread &thread;
        std::vector<int> &conns, &fds;
        ~RouterEnd() {
            stop = true;
            if (thread.joinable())
                thread.join();
            for (int fd : conns)
                if (fd >= 0)
                    fds.push_back(fd);
            conns.clear();
        }
    } router_end{stop, router, conns, fds_};
    MEMIDX nv = make_router("NV");
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(nv, false, 61, port));
        churn(nv);
        usleep(static_cast<useconds_t>(50000 + (round % 4) * 50000));
        churn(nv);
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(remove(nv, false));
        }
    }
    source = 77;
    EXPECT_TRUE(wait_until([&] { return carries(nv, "002[1]") == "077[1]"; }, 20000));
    stop = true;
    router.join();

    // The router end restarts: away for a while, the record removed and made again meanwhile,
    // then back on its address; the reader subscribes again (after its hold-off, shortened
    // through its option here) and follows it.
    __atomic_store_n(&tx_subscription_holdoff, 2000u, __ATOMIC_RELEASE);
    far_end_outage(
        [&] {
            for (int &fd : conns)
                if (fd >= 0)
                    close(fd);
            conns.clear();
            for (int fd : fds_)
                close(fd);
            fds_.clear();
        },
        [&] {
            EXPECT_TRUE(remove(nv, false));
            EXPECT_TRUE(setup(nv, false, 61, port));
            churn(nv);
            usleep(100000);
        },
        [&] {
            lfd = listen_on("127.0.0.61", port);
            ASSERT_GE(lfd, 0);
            fds_.push_back(lfd);
        });
    stop = false;
    source = 55;
    router = std::thread(router_loop);
    EXPECT_TRUE(wait_until([&] { return carries(nv, "002[1]") == "055[1]"; }, 30000))
        << carries(nv, "002[1]");
    stop = true;
    router.join();
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
