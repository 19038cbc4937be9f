// The rendered frames on the wire: displays evaluated by the tally engine, rendered and encoded
// by the drivers' real outputs and read by a loopback listener from the published layouts.
#include <poll.h>
#include <sys/socket.h>

#include "support/udp_peer.h"
#include "writers/tsl/tsl_env.h"
#include "writers/tsl/tslfmt.h"

namespace zeb_test {
namespace {

using Bytes = std::vector<BYTE>;

std::vector<Bytes> drain(int fd, int wait_ms = 20) {
    std::vector<Bytes> got;
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) != 1)
            return got;
        BYTE buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            return got;
        got.emplace_back(buf, buf + n);
    }
}

class TslRoad : public TslEnv {
protected:
    // Drives the clock until the listener has received count more datagrams (the port task may lag
    // behind the clock on a loaded machine); all received so far, the later ones included.
    std::vector<Bytes> frames_after_countdown(int fd, size_t count) {
        std::vector<Bytes> got;
        advance_until(
            [&] {
                for (Bytes &b : drain(fd, 0))
                    got.push_back(std::move(b));
                return got.size() >= count;
            },
            30000);
        settle(100);
        for (Bytes &b : drain(fd))
            got.push_back(std::move(b));
        return got;
    }
    static void set(const char *name, const char *value) {
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value);
    }
};

TEST_F(TslRoad, FiveZeroPacketsCarryTheRenderedColourAndText) {
    Peer listener;
    SDVIDX cam = display("STUDIO::CAM1", "U5", SD_KOQ_TSL5U, 5, LOOPBACK, listener.port,
                         "AC(1)AC(2)AC(3)CAM 1");
    tally_single(cam);
    ASSERT_TRUE(bind(cam, RM_KOQ_TSL5U, LOOPBACK, listener.port));
    const Bytes packet = {0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0xE7,
                          0x00, 0x05, 0x00, 0x43, 0x41, 0x4D, 0x20, 0x31};
    // Five identity sends (a refresh may follow when the task lagged behind the clock).
    std::vector<Bytes> got = frames_after_countdown(listener.fd, 5);
    EXPECT_GE(got.size(), 5u);
    for (const Bytes &b : got)
        EXPECT_EQ(b, packet);
}

TEST_F(TslRoad, TheVersionOptionChangesTheFrameLengthFromTheNextRound) {
    Peer listener;
    SDVIDX cam = display("STUDIO::CAM1", "U4", SD_KOQ_TSLU, 5, LOOPBACK, listener.port, "CAM 1");
    tally_single(cam);
    ASSERT_TRUE(bind(cam, RM_KOQ_TSLU, LOOPBACK, listener.port));
    std::vector<Bytes> frames = frames_after_countdown(listener.fd, 5);
    ASSERT_FALSE(frames.empty());
    const Bytes cam1 = {0x85, 0x30, 0x43, 0x41, 0x4D, 0x20, 0x31, 0x20, 0x20, 0x20, 0x20,
                        0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x49, 0x02, 0x00, 0x00};
    EXPECT_EQ(frames.back(), cam1);

    struct Step {
        const char *value;
        size_t length;
    };
    for (Step step : {Step{"3.1", 18}, Step{"5.1", 18}, Step{"4.0", 22}, Step{"3.0", 18}}) {
        set("TslVer_STUDIO", step.value);
        advance(1200); // the round that reads the option, then a refresh
        settle();
        drain(listener.fd);
        frames = frames_after_countdown(listener.fd, 2);
        ASSERT_FALSE(frames.empty()) << step.value;
        EXPECT_EQ(frames.back().size(), step.length) << step.value;
        EXPECT_TRUE(std::equal(frames.back().begin(), frames.back().end(), cam1.begin()))
            << step.value;
    }
}

} // namespace
} // namespace zeb_test
