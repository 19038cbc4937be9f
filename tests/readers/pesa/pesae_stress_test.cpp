// The PERC2000 reader while its records churn: the router's record removed and set up again,
// and the outputs it refreshes and updates deleted and made again, with the controller answering
// every poll with status data all the while. Afterwards the last reader still applies status.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "comm/serial/async.h"
#include "readers/pesa/pesae.h"
#include "readers/reader_env.h"
#include "readers/record_churn.h"

using namespace zeb_test;

namespace {

class Perc2000Stress : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(pesae_register());
        ASSERT_TRUE(pesae_init());
        pesaelink_drain_ms = 50;
        r_ = router("PE");
        {
            router_lock lock;
            ROUTER *rec = router_record(r_);
            rec->model = RM_PESAE;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r_, TRUE, pesae_init_fnc);
        forget_output();
    }
    void TearDown() override {
        if (pesaelink_port_of(&pesae_dialect, r_))
            pesaelink_remove(&pesae_dialect, r_);
        RouterEnv::TearDown();
    }
    static std::string reply(const std::string &command, const std::string &data) {
        std::string text = "P1N,0,R," + command + "," + (data.empty() ? "" : data + ",");
        unsigned sum = 0;
        for (unsigned char c : text)
            sum += c;
        char cs[4];
        snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
        return "\x01" + text + cs + "\x04";
    }
    void churn_outputs() {
        for (const char *name : {"OUT1[1]", "OUT2[1]"}) {
            MEMIDX o = get_router_output_index(r_, name, NT_SECONDARY);
            router_output_destroy(r_, o);
            create_router_output(r_, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
        }
    }
    MEMIDX r_ = NULL_MEMIDX;
    static constexpr int ROUNDS = 15;
};

TEST_F(Perc2000Stress, RecordsRemovedAndMadeAgainWhileTrafficFlows) {
    int listener = listen_on("127.0.0.44", PESAE_TCPIP_PORT);
    ASSERT_GE(listener, 0);
    for (const char *name : {"OUT1[1]", "OUT2[1]"})
        create_router_output(r_, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                             NULL_MEMIDX);
    std::atomic<bool> stop{false}, last{false};
    std::atomic<int> last_in{77};
    auto controller_loop = [&] {
        std::map<int, std::string> pending;
        unsigned n = 0;
        while (!stop) {
            std::vector<pollfd> fds = {{listener, POLLIN, 0}};
            for (auto &[fd, text] : pending)
                fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int fd = accept(listener, nullptr, nullptr);
                if (fd >= 0)
                    pending[fd];
            }
            for (size_t i = 1; i < fds.size(); i++) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[512];
                ssize_t got = read(fds[i].fd, buf, sizeof buf);
                if (got <= 0) {
                    close(fds[i].fd);
                    pending.erase(fds[i].fd);
                    continue;
                }
                std::string &text = pending[fds[i].fd];
                text.append(buf, static_cast<size_t>(got));
                for (size_t end; (end = text.find('\x04')) != std::string::npos;) {
                    std::string frame = text.substr(0, end + 1);
                    text.erase(0, end + 1);
                    std::string answer;
                    if (frame.find(",URD,") != std::string::npos)
                        answer = reply("URD", "(G)");
                    else if (frame.find(",UDN,") != std::string::npos ||
                             frame.find(",UDO,") != std::string::npos)
                        answer = reply(frame.find(",UDN,") != std::string::npos ? "UDN" : "UDO",
                                       last ? "(OUT1,,,IN" + std::to_string(last_in) + ",,)"
                                            : "(OUT" + std::to_string(1 + n % 2) + ",Out,,IN" +
                                                  std::to_string(n % 9) + ",In,)");
                    else
                        answer = reply("IS", "(G)");
                    n++;
                    if (write(fds[i].fd, answer.data(), answer.size()) < 0)
                        break;
                }
            }
        }
        for (auto &[fd, text] : pending)
            close(fd);
    };
    std::thread controller(controller_loop);
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(pesaelink_setup(&pesae_dialect, 0x7F00002Cu, 0, r_));
        churn_outputs();
        usleep(static_cast<useconds_t>(20000 + (round % 5) * 20000));
        churn_outputs();
        if (round + 1 < ROUNDS) {
            ASSERT_TRUE(pesaelink_remove(&pesae_dialect, r_));
        }
    }
    last = true;
    EXPECT_TRUE(wait_until([&] { return carried(r_, "OUT1[1]") == "IN77[1]"; }, 10000));
    stop = true;
    controller.join();
    close(listener);

    // The controller restarts: away for a while (the record removed and made again meanwhile),
    // then back on its address with another source, which the reader reads.
    far_end_outage([] {},
                   [&] {
                       EXPECT_TRUE(pesaelink_remove(&pesae_dialect, r_));
                       EXPECT_TRUE(pesaelink_setup(&pesae_dialect, 0x7F00002Cu, 0, r_));
                       churn_outputs();
                       usleep(100000);
                   },
                   [&] {
                       listener = listen_on("127.0.0.44", PESAE_TCPIP_PORT);
                       ASSERT_GE(listener, 0);
                   });
    last_in = 55;
    stop = false;
    controller = std::thread(controller_loop);
    EXPECT_TRUE(wait_until([&] { return carried(r_, "OUT1[1]") == "IN55[1]"; }, 30000))
        << carried(r_, "OUT1[1]");
    stop = true;
    controller.join();
    close(listener);
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
