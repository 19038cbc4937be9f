// The K2/Alto and KMX drivers while their records are deleted and made again under traffic: a
// peer that answers every message with <ack/>, evaluation requests and router-change notices
// from other threads, and modules, screens and frames removed and set up again meanwhile.
// Meant for ASan and TSan: it checks that nothing breaks, not timings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/kaleido/xml/kldk8g.h"
#include "writers/kaleido/xml/kldkmx.h"

using namespace zeb_test;

namespace {

// Accepts every connection at its address and answers each CR-ended message with <ack/>.
struct AckPeer {
    int listener = -1;
    std::atomic<bool> stop{false};
    std::atomic<int> messages{0};
    std::thread thread;
    explicit AckPeer(const char *address) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(13000);
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << address;
        listen(listener, 16);
        thread = std::thread([this] { run(); });
    }
    ~AckPeer() {
        stop = true;
        thread.join();
        close(listener);
    }
    void run() {
        std::vector<int> conns;
        while (!stop) {
            std::vector<pollfd> p = {{listener, POLLIN, 0}};
            for (int c : conns)
                p.push_back({c, POLLIN, 0});
            if (poll(p.data(), p.size(), 50) <= 0)
                continue;
            if (p[0].revents & POLLIN)
                conns.push_back(accept(listener, nullptr, nullptr));
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                ssize_t n = read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    close(p[i].fd);
                    conns[i - 1] = -1;
                    continue;
                }
                for (ssize_t k = 0; k < n; ++k)
                    if (buffer[k] == '\r') {
                        ++messages;
                        // The unit may have closed the connection meanwhile (a record made
                        // again): no SIGPIPE for the test process it shares.
                        (void)!send(p[i].fd, "<ack/>\r\n", 8, MSG_NOSIGNAL);
                    }
            }
            std::erase(conns, -1);
        }
        for (int c : conns)
            close(c);
    }
};

class KldStress : public SdvEnv {
protected:
    void SetUp() override {
        records_per_port = 256;
        SdvEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_TRUE(SDRwait_init());
        comled_state_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        xover_make(TRUE);
        kldk2_bind();
        ASSERT_TRUE(kldk2_init());
        ASSERT_TRUE(kldkmxnet_init());
        kldk2_variable_hdlr(SV_KALEIDO_PARM, "DeviceWaitTime=1;");
    }
};

TEST_F(KldStress, RecordsRemadeWhileTrafficFlows) {
    AckPeer alto("127.0.0.11"), kmx("127.0.0.12");
    SDVIDX module = make_device("Studio", "Studio", SD_KOQ_KLDALTONET);
    SDVIDX screen = make_device("KMX1-1", "KMX1-1", SD_KOQ_KLDKMXNET);
    std::vector<SDVIDX> frames, umds;
    for (int i = 0; i < 8; ++i) {
        std::string f = "Studio::Cam " + std::to_string(i + 1);
        std::string u = "KMX1::CAM" + std::to_string(i + 1);
        frames.push_back(make_device(f.c_str(), f.c_str(), SD_KOQ_KLDALTOFRM, 0, 1, 0, 0, 40));
        umds.push_back(make_device(u.c_str(), u.c_str(), SD_KOQ_KLDKMXFRM, 0, 1, 0, 0, 40));
    }
    std::atomic<bool> stop{false};
    // A new device's notice puts a module's start-up wait back to four seconds while less than
    // two are left: notices given without a pause would hold the module in its wait for good,
    // and whether it started depended on its task reading its one-millisecond wait before the
    // first notice (a loaded machine lost that race every round). They come in a burst as the
    // records are made, as a router's first statuses do.
    std::atomic<bool> notices{false};
    // Evaluation requests and router-change notices from other threads.
    std::thread requests([&] {
        int n = 0;
        while (!stop) {
            for (size_t i = 0; i < frames.size(); ++i) {
                kldk2_evaluation_request(EXP_STATDEV, statdev_info_get(frames[i], 1, nullptr),
                                         frames[i]);
                kldkmx_evaluation_request(EXP_STATDEV, statdev_info_get(umds[i], 1, nullptr),
                                          umds[i]);
            }
            if (notices)
                kldk2_new_device();
            kldk2_change_fnc(0, EXP_STATDEV, 0);
            set_tick(1000 + 600 * static_cast<uint64_t>(++n)); // heartbeats and refreshes
            usleep(5000);
        }
    });
    for (int round = 0; round < 6; ++round) {
        EXPECT_TRUE(ruvAltoNet_setup(0, 0x7F00000B, 0, 13000, 0, "", RM_KLDALTONET, module, TRUE));
        EXPECT_TRUE(kldkmxnet_setup(0, 0x7F00000C, 0, 13000, 0, "", RM_KLDKMXNET, screen, TRUE));
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, frames[i], FALSE));
            EXPECT_TRUE(kldkmxfrm_setup(0, 0, 0, 0, 0, "", RM_KLDKMXFRM, umds[i], FALSE));
        }
        notices = true;
        usleep(100000);
        notices = false;
        // Traffic flows once both have talked (a start-up the burst put back included).
        int alto_before = alto.messages, kmx_before = kmx.messages;
        for (int i = 0; i < 2000 && (alto.messages == alto_before || kmx.messages == kmx_before);
             ++i)
            usleep(10000);
        EXPECT_GT(alto.messages.load(), alto_before) << round;
        EXPECT_GT(kmx.messages.load(), kmx_before) << round;
        usleep(500000);
        for (size_t i = 0; i < frames.size(); i += 2) {
            kldk2frm_remove(0, frames[i], TRUE);
            kldkmxfrm_remove(0, umds[i], TRUE);
        }
        usleep(300000);
        EXPECT_TRUE(kldk2net_remove(0, module, TRUE));
        EXPECT_TRUE(kldkmxnet_remove(0, screen, TRUE));
        for (int i = 0; i < 300 && (kldk2_node_number("Studio") != MAX_SERVICENODE ||
                                    kldkmx_node_number("KMX1") != KMX_MAX_SERVICENODE);
             ++i)
            usleep(10000);
        // The old task may still be ending; a new set-up takes a fresh node meanwhile.
        for (int i = 0; i < 300 && (kldk2_node_has_task(0) || kldkmx_node_has_task(0)); ++i)
            usleep(10000);
    }
    stop = true;
    requests.join();
    EXPECT_GT(alto.messages.load(), 0);
    EXPECT_GT(kmx.messages.load(), 0);
}

} // namespace
