// The TSL 5.0 UDP reader (row 98) while its records churn: the router's port record removed and
// set up again, and the outputs the reader writes deleted and made again, with datagrams
// arriving all the while. Afterwards the last reader still applies a fresh datagram.
// Then the far end goes away for 10 s while the records churn, and is read again once back.
#include <thread>

#include "readers/record_churn.h"
#include "readers/tsl/tsl5swr_env.h"

using namespace zeb_test;

namespace {

class Tsl5Stress : public Tsl5Env {};

void send_datagram(int fd, const Bytes &b, WORD port) {
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(LOOPBACK);
    sa.sin_port = htons(port);
    sendto(fd, b.data(), b.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

TEST_F(Tsl5Stress, UdpRecordsRemovedAndMadeAgainWhileTrafficFlows) {
    WORD port = free_udp_port();
    std::string format = ":" + std::to_string(port);
    std::atomic<bool> stop{false};
    // The switcher: tallies and labels of displays 1-6 in turn and the bus display 40 following
    // them (display 9 is kept for the fresh datagram at the end).
    std::thread switcher([&] {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        for (unsigned n = 0; !stop; n++) {
            unsigned index = 1 + n % 6;
            std::string text = "CAM " + std::to_string(n % 4);
            send_datagram(
                fd, tsl5_packet(index, n % 0x40, text) + tsl5_packet(40, n % 2 ? 0x0001 : 0, text),
                port);
            usleep(500);
        }
        close(fd);
    });
    // The outputs the datagrams write, deleted and made again.
    auto churn = [&](std::initializer_list<const char *> names) {
        for (const char *name : names) {
            MEMIDX o = get_router_output_index(sw_, name, NT_SECONDARY);
            router_output_destroy(sw_, o);
            make_output(name);
        }
    };
    constexpr int ROUNDS = 25;
    for (int round = 0; round < ROUNDS; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(udp_setup(LOOPBACK, 0, format));
        churn({"PGM01", "RPGM", "TPGM", "LPGM", "OP40"});
        usleep(static_cast<useconds_t>(10000 + (round % 5) * 10000));
        churn({"PGM02", "RPST", "OP40"});
        if (round + 1 < ROUNDS)
            tsl5swru_remove(0, sw_, TRUE);
    }
    stop = true;
    switcher.join();
    // The switcher is off for a while (no datagram comes), the record removed and made again
    // meanwhile; once it sends again it is read.
    far_end_outage([] {},
                   [&] {
                       tsl5swru_remove(0, sw_, TRUE);
                       EXPECT_TRUE(udp_setup(LOOPBACK, 0, format));
                       churn({"PGM01", "RPGM", "TPGM", "LPGM", "OP40"});
                       usleep(100000);
                   },
                   [] {});
    // The last reader is alive: a fresh datagram lights display 9 and labels it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_TRUE(wait_until(
        [&] {
            send_datagram(fd, tsl5_packet(9, 0x0001, "FRESH"), port);
            return wait_until([&] { return lit("9") == "PGM01 RPGM"; }, 300);
        },
        20000))
        << lit("9");
    close(fd);
    EXPECT_EQ(label("9"), "FRESH|FRESH");
    tsl5swru_remove(0, sw_, TRUE);
    EXPECT_EQ(unexpected_software_reports(reports()), "");
    EXPECT_FALSE(said("FATAL"));
}

} // namespace
