// The Videohub and Symphony readers while their records churn: the slot removed and set up
// again, and the outputs and inputs it reads deleted and made again, with the router streaming
// routing, labels, notifications, replies and errors on every connection all the while.
// Afterwards the last slot still applies a change, and reads the router again once it was away
// for 10 s (the record removed and made again meanwhile) and came back.
#include <atomic>
#include <set>
#include <thread>

#include "readers/record_churn.h"
#include "readers/routers/bmvhe_env.h"

using namespace zeb_test;

namespace {

class NamedRouterStress : public VideohubEnv, public ::testing::WithParamInterface<WORD> {
protected:
    WORD model() const override { return GetParam(); }
    bool hub() const { return model() == RM_BMVHE; }
    void churn() {
        for (const char *name : hub() ? std::vector<const char *>{"001[1]", "002[1]"}
                                      : std::vector<const char *>{"MON1", "VT1"}) {
            MEMIDX o = get_router_output_index(vid_, name, NT_SECONDARY);
            if (o != NULL_MEMIDX) {
                router_output_destroy(vid_, o);
            }
            out(name);
        }
        const char *input = hub() ? "004[1]" : "CAM 3";
        MEMIDX i = get_router_input_index(vid_, input, NT_SECONDARY);
        if (i != NULL_MEMIDX)
            router_input_destroy(vid_, i);
        in(input);
    }
    // A burst of what the router sends, the n-th.
    std::string burst(unsigned n) const {
        std::string s = std::to_string(n % 9);
        if (hub())
            return "VIDEO OUTPUT ROUTING:\n0 " + s + "\n1 " + std::to_string(n % 7) +
                   "\n\nINPUT LABELS:\n3 CAM " + s + "\n\nACK\n\nOUTPUT LABELS:\n0 MON " + s +
                   "\n\nVIDEOHUB DEVICE:\nVideo inputs: 16\n\n";
        return "NT() { dst = \"MON1\" src = \"CAM " + s +
               "\" }\x03OK() { dst = \"VT1\" src = \"CAM " + std::to_string(n % 4) + "\" }\x03" +
               (n % 5 ? "ERR(3) {}\x03" : "XX(1) {}\x03");
    }
    static constexpr int ROUNDS = 20;
};

TEST_P(NamedRouterStress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Listener l;
    SymphonyListeners s;
    int listen_fd = hub() ? l.fd() : s.main_fd;
    ASSERT_GE(listen_fd, 0);
    std::atomic<bool> stop{false};
    std::vector<int> conns; // the router thread's until it ends
    std::thread router([&] {
        unsigned n = 0;
        while (!stop) {
            int c = accept_within(listen_fd, 1);
            if (c >= 0)
                conns.push_back(c);
            std::string b;
            for (int k = 0; k < 4; k++, n++)
                b += burst(n);
            for (int fd : conns) {
                send(fd, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                read_n(fd, 4096, 0); // what the reader asks is read away
            }
            usleep(500);
        }
    });
    DWORD address = hub() ? 0x7F000001 : s.main_address;
    std::string format = hub() ? ":" + std::to_string(l.port()) : "";
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(setup(vid_, address, 0, format));
        churn();
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(remove(vid_));
        }
    }
    // Once the last slot reads its connection (the streamed changes reach the outputs made
    // last), one change more on every connection reaches it.
    const char *watched = hub() ? "001[1]" : "MON1";
    ASSERT_TRUE(wait_until([&] { return carries(watched) != ""; }, 15000));
    stop = true;
    router.join();
    for (int fd : conns)
        fds_.push_back(fd);
    const std::string last =
        hub() ? "VIDEO OUTPUT ROUTING:\n0 76\n\n" : "NT() { dst = \"MON1\" src = \"CAM 77\" }\x03";
    const std::string wanted = hub() ? "077[1]" : "CAM 77";
    EXPECT_TRUE(wait_until(
        [&] {
            for (int fd : conns)
                send(fd, last.data(), last.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            return carries(watched) == wanted;
        },
        10000));

    // The router restarts: away for a while (the record removed and made again meanwhile),
    // then back on its address with other crosspoints, which the reader reads.
    const uint16_t hub_port = l.port();
    far_end_outage(
        [&] {
            for (int fd : fds_)
                close(fd);
            fds_.clear();
            l.close_all();
            close(s.main_fd);
            s.main_fd = -1;
        },
        [&] {
            EXPECT_TRUE(remove(vid_));
            EXPECT_TRUE(setup(vid_, address, 0, format));
            churn();
            usleep(100000);
        },
        [] {});
    char main_text[INET_ADDRSTRLEN] = "";
    in_addr a = {htonl(s.main_address)};
    inet_ntop(AF_INET, &a, main_text, sizeof main_text);
    int back_fd =
        hub() ? listen_on("127.0.0.1", hub_port) : listen_on(main_text, EVTZSYM_TCPIP_PORT);
    ASSERT_GE(back_fd, 0);
    fds_.push_back(back_fd);
    const std::string state = hub()
                                  ? "PROTOCOL PREAMBLE:\nVersion: 2.3\n\nVIDEO OUTPUT ROUTING:\n0 "
                                    "55\n\n"
                                  : "NT() { dst = \"MON1\" src = \"CAM 56\" }\x03";
    std::atomic<bool> done{false};
    std::vector<int> back;
    std::thread restarted([&] {
        while (!done) {
            int c = accept_within(back_fd, 1);
            if (c >= 0) {
                back.push_back(c);
                send(c, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            for (int fd : back) {
                read_n(fd, 4096, 0);
                if (!hub())
                    send(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            usleep(hub() ? 1000 : 100000);
        }
    });
    const std::string restarted_wanted = hub() ? "056[1]" : "CAM 56";
    EXPECT_TRUE(wait_until([&] { return carries(watched) == restarted_wanted; }, 30000))
        << carries(watched);
    done = true;
    restarted.join();
    for (int fd : back)
        fds_.push_back(fd);
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

INSTANTIATE_TEST_SUITE_P(Rows, NamedRouterStress, ::testing::Values(RM_BMVHE, RM_EVTZSYM),
                         [](const ::testing::TestParamInfo<WORD> &i) {
                             return std::string(i.param == RM_BMVHE ? "Videohub" : "Symphony");
                         });

} // namespace
