// The TSL 3.1/4.0 switcher readers while their records churn: the router's port record removed
// and set up again, and the outputs the reader writes deleted and made again, with a switcher
// sending frames all the while. Afterwards the last reader still applies a fresh frame.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <set>

#include "readers/record_churn.h"
#include "readers/tsl/tslswr_env.h"

using namespace zeb_test;

namespace {

class TslSwrStress : public TslSwrEnv {
protected:
    // The switcher's frames: tallies and labels of addresses 1-8 in turn, 3.1 and 4.0 mixed, and
    // the bus display 100 following them; address 9 is kept for the fresh frame at the end.
    static Bytes burst(unsigned &n) {
        Bytes b;
        for (int k = 0; k < 8; k++, n++) {
            int address = 1 + static_cast<int>(n % 8);
            std::string text = "CAM " + std::to_string(n % 5);
            b = b + (n % 3 == 0 ? frame40(address, 0x40 | static_cast<int>(n % 16), text, {0x15})
                                : frame31(address, static_cast<int>(n % 16), text));
            if (n % 4 == 0)
                b = b + frame31(100, 0, text);
        }
        return b;
    }
    // Sends without blocking and reads away anything; false once the connection is gone.
    static bool pump(int fd, const Bytes &b) {
        if (send(fd, b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
            return false;
        char sink[512];
        ssize_t got;
        while ((got = recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
        }
        return got != 0;
    }
    // Stops and joins the switcher's thread however the case ends: a failed assertion that
    // returned with the thread running would end the process before its message is shown.
    struct switcher_joined {
        std::atomic<bool> &stop;
        std::thread &thread;
        ~switcher_joined() {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    };
    // The outputs the frames write: the four tallies and the bus output.
    void churn_outputs(MEMIDX r) {
        for (const char *name : {"1", "2", "3", "4", "OP100"}) {
            MEMIDX o = output_of(r, name);
            router_output_destroy(r, o);
            out(r, name);
        }
    }
    // The fresh frame after the churn: address 9 on all four tallies and the bus display.
    void expect_fresh_frame_applied(MEMIDX r, int fd) {
        send_bytes(fd, frame31(9, 0x0F, "FRESH") + frame31(100, 0, "FRESH"));
        ASSERT_TRUE(synced(r, fd));
        for (const char *name : {"1", "2", "3", "4"}) {
            std::string c = " " + carries(r, name) + " ";
            EXPECT_NE(c.find(" 9 "), std::string::npos) << "output " << name << ":" << c;
        }
        EXPECT_EQ(carries(r, "OP100"), "9");
        EXPECT_EQ(label(r, "9"), "FRESH/FRESH");
    }
    void expect_no_fault_reported() {
        EXPECT_EQ(unexpected_software_reports(reports()), "");
        EXPECT_FALSE(said("FATAL"));
    }
    static constexpr int ROUNDS = 25;
};

// Row 72: the switcher connects to the reader's listening port and streams frames; the record
// is removed (its client dropped) and set up again on the same port, and the outputs go and
// come back, while the frames are being applied.
TEST_F(TslSwrStress, ServerRecordsRemovedAndMadeAgainWhileTrafficFlows) {
    MEMIDX sws = make_router("SWS", RM_TSLSWRS);
    forget_output(); // the router events of outputs made before the reader are refused
    uint16_t port = free_port();
    std::string format = ":" + std::to_string(port);
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::thread switcher([&] {
        int fd = -1;
        unsigned n = 0;
        while (!stop) {
            if (fd < 0 && (fd = connect_to(port)) >= 0)
                connections++;
            if (fd < 0) {
                usleep(1000);
                continue;
            }
            if (!pump(fd, burst(n))) {
                close(fd);
                fd = -1;
            }
            usleep(500);
        }
        if (fd >= 0)
            close(fd);
    });
    switcher_joined joined{stop, switcher};
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        int before = connections;
        ASSERT_TRUE(tslswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_TSLSWRS, sws, TRUE));
        ASSERT_TRUE(wait_until([&] { return connections > before; }));
        churn_outputs(sws);
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn_outputs(sws);
        if (round + 1 < ROUNDS)
            tslswrs_remove(0, sws, TRUE);
    }
    stop = true;
    switcher.join();
    // The switcher is off for a while (it does not connect), the record removed and made again
    // meanwhile; once it connects again its frames are applied.
    far_end_outage([] {},
                   [&] {
                       tslswrs_remove(0, sws, TRUE);
                       EXPECT_TRUE(
                           tslswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_TSLSWRS, sws, TRUE));
                       churn_outputs(sws);
                       usleep(100000);
                   },
                   [] {});
    // The last reader is alive: a new client's frame is applied.
    int fd = connect_server(port);
    ASSERT_GE(fd, 0);
    expect_fresh_frame_applied(sws, fd);
    tslswrs_remove(0, sws, TRUE);
    expect_no_fault_reported();
}

// Row 71: the reader connects to the switcher's listener, which takes each new connection and
// streams frames on it; the same churn.
TEST_F(TslSwrStress, ClientRecordsRemovedAndMadeAgainWhileTrafficFlows) {
    Listener l;
    std::string format = ":" + std::to_string(l.port());
    std::atomic<bool> stop{false};
    std::atomic<int> connections{0};
    std::atomic<int> last_fd{-1};
    std::thread switcher([&] {
        int fd = -1;
        unsigned n = 0;
        while (!stop) {
            if (l.pending(0)) {
                if (fd >= 0)
                    close(fd);
                fd = l.accept_one(0);
                connections++;
            }
            if (fd < 0) {
                usleep(1000);
                continue;
            }
            if (!pump(fd, burst(n))) {
                close(fd);
                fd = -1;
            }
            usleep(500);
        }
        last_fd = fd; // handed to the test for the fresh frame
    });
    switcher_joined joined{stop, switcher};
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        int before = connections;
        ASSERT_TRUE(tslswrc_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_TSLSWRC, sw_, TRUE));
        ASSERT_TRUE(wait_until([&] { return connections > before; }));
        churn_outputs(sw_);
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn_outputs(sw_);
        if (round + 1 < ROUNDS)
            tslswrc_remove(0, sw_, TRUE);
    }
    stop = true;
    switcher.join();
    int fd = last_fd;
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    expect_fresh_frame_applied(sw_, fd);
    // The switcher restarts: away for a while (the record removed and made again meanwhile),
    // then back on its port; the reader connects again and its frames are applied.
    const uint16_t port = l.port();
    far_end_outage(
        [&] {
            for (int f : fds_)
                close(f);
            fds_.clear();
            l.close_all();
        },
        [&] {
            tslswrc_remove(0, sw_, TRUE);
            EXPECT_TRUE(
                tslswrc_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_TSLSWRC, sw_, TRUE));
            churn_outputs(sw_);
            usleep(100000);
        },
        [] {});
    Listener back(port);
    ASSERT_TRUE(back.ok());
    int again = back.accept_one(30000);
    ASSERT_GE(again, 0);
    fds_.push_back(again);
    expect_fresh_frame_applied(sw_, again);
    tslswrc_remove(0, sw_, TRUE);
    expect_no_fault_reported();
}

} // namespace
