// The tally logger under churn: devices unbound and bound again, and their host moved, while
// their texts change and the port task writes lines; afterwards the port's socket counts match
// the bound devices and a change still reaches the host. Run under ASan and TSan.
#include <poll.h>

#include <atomic>
#include <regex>
#include <thread>

#include "writers/loggers/koq_log.h"
#include "writers/tsl/tsl_tcp_env.h"

namespace zeb_test {
namespace {

class KoqLogChurn : public TslTcpEnv {
protected:
    void SetUp() override {
        TslTcpEnv::SetUp();
        koq_log_bind(); // as writers_bind does
        ASSERT_TRUE(koq_logger::init());
    }
};

TEST_F(KoqLogChurn, DevicesBoundAndUnboundWhileTheyChangeLeaveAConsistentPort) {
    Listener listener;
    int two = listen_on("127.0.0.2", listener.port());
    ASSERT_GE(two, 0);
    std::atomic<bool> stop_host{false}, stop_changer{false};
    std::mutex got_mutex;
    std::string got;
    // The hosts: every connection accepted and drained.
    std::thread host([&] {
        std::vector<pollfd> fds = {{listener.fd(), POLLIN, 0}, {two, POLLIN, 0}};
        while (!stop_host) {
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t n = 0; n < fds.size(); n++) {
                if (!(fds[n].revents & POLLIN))
                    continue;
                if (n < 2) {
                    int fd = accept(fds[n].fd, nullptr, nullptr);
                    if (fd >= 0)
                        fds.push_back({fd, POLLIN, 0});
                } else {
                    char buf[4096];
                    ssize_t r = read(fds[n].fd, buf, sizeof buf);
                    if (r > 0) {
                        std::lock_guard<std::mutex> hold(got_mutex);
                        got.append(buf, static_cast<size_t>(r));
                    }
                }
            }
        }
        for (size_t n = 2; n < fds.size(); n++)
            close(fds[n].fd);
    });
    const int devices = 8;
    std::vector<SDVIDX> index;
    for (int n = 0; n < devices; n++) {
        std::string name = "CHURN::D" + std::to_string(n);
        index.push_back(
            text_display(name.c_str(), name.c_str(), SD_KOQ_LOGGER, 1, listener.port(), "IDLE"));
        ASSERT_TRUE(bind(index[n], RM_KOQ_LOGGER, LOOPBACK_ADDRESS, listener.port()));
    }
    past_countdown();
    ASSERT_TRUE(advance_until([&] { return koq_logger_ctrl[0].task_state == TASK_NORMAL; }, 20000));
    std::thread changer([&] {
        for (int round = 0; !stop_changer; round++) {
            SDVIDX d = index[static_cast<size_t>(round % devices)];
            set_expression(d, ("T" + std::to_string(round)).c_str());
            tally_single(d);
            usleep(500);
        }
    });
    for (int round = 0; round < 40; round++) {
        SDVIDX d = index[static_cast<size_t>(round % devices)];
        ASSERT_TRUE(koq_logger::remove(0, d, FALSE));
        DWORD address = round % 3 == 0 ? 0x7F000002 : LOOPBACK_ADDRESS;
        ASSERT_TRUE(bind(d, RM_KOQ_LOGGER, address, listener.port()));
        advance(50);
    }
    stop_changer = true;
    changer.join();
    // Every device bound once: the socket counts add up to the devices.
    koqlog_port_lockw(koq_logger_driver, 0);
    int usage = 0;
    OBJIDX at = 0xFFFF;
    KOQ_LOGGER_SOCKET s;
    while (object_next2(koq_logger_ctrl[0].obt_socket_name, &at, &s))
        usage += s.usage;
    koqlog_port_unlockw(koq_logger_driver, 0);
    EXPECT_EQ(usage, devices);
    set_expression(index[1], "AFTER THE CHURN");
    tally_single(index[1]);
    EXPECT_TRUE(advance_until(
        [&] {
            std::lock_guard<std::mutex> hold(got_mutex);
            return got.find("AFTER THE CHURN\r\n") != std::string::npos;
        },
        30000));
    stop_host = true;
    host.join();
    close(two);
}

} // namespace
} // namespace zeb_test
