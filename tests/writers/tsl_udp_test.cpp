// TSL over UDP: named ports of one socket, each display's frames to its own address and port,
// the identity phase and refresh as a listener sees them, standby, refusals and the transmit
// buffer. The renderer is the recording one of tsl_env.h, which sends "<display>:<text>".
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include "comm/tcpip.h"
#include "support/udp_peer.h"
#include "writers/tsl_env.h"

namespace zeb_test {
namespace {

// A datagram within ms of real time with its sender's port, or "<none>".
std::string take_from(int fd, WORD *from_port, int ms = 0) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return "<none>";
    char buf[2048];
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&sa), &len);
    if (from_port)
        *from_port = ntohs(sa.sin_port);
    return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> drain(int fd) {
    std::vector<std::string> got;
    for (std::string d = take_from(fd, nullptr, 20); d != "<none>"; d = take_from(fd, nullptr, 20))
        got.push_back(d);
    return got;
}

class TslUdp : public TslEnv {
protected:
    void SetUp() override {
        TslEnv::SetUp();
        tsl_message_output_register(koqtsl5u_driver, record_output);
        tsl_message_output_register(koqtslu_driver, record_output);
        tsl_sending_driver = &koqtsl5u_driver;
    }
};

TEST_F(TslUdp, AfterTheCountdownOneDisplayGoesOutFiveTimesThenOnceARefresh) {
    Peer listener;
    SDVIDX cam = display("STUDIO::CAM1", "U5", SD_KOQ_TSL5U, 5, LOOPBACK, listener.port,
                         "AC(1)AC(2)AC(3)CAM 1");
    tally_single(cam); // the tally engine's first evaluation
    ASSERT_TRUE(bind(cam, RM_KOQ_TSL5U, LOOPBACK, listener.port));
    advance(9000);
    EXPECT_EQ(drain(listener.fd).size(), 0u);
    ASSERT_TRUE(advance_until([&] { return said("koqtsl5u_ startup done, sending IDs... "); },
                              2000));
    settle(100);
    std::string frame = std::to_string(dev(cam)) + ":AC(1)AC(2)AC(3)CAM 1";
    EXPECT_EQ(drain(listener.fd), std::vector<std::string>(5, frame));
    advance(1250);
    settle();
    EXPECT_EQ(drain(listener.fd), std::vector<std::string>(1, frame));
    advance(2500);
    settle();
    EXPECT_EQ(drain(listener.fd), std::vector<std::string>(2, frame));
}

} // namespace
} // namespace zeb_test
