// The fake TSL switcher's own check: what it sends for each command line, read back over each
// of its transports and taken apart here by a decoder of the published layouts of its own, so
// that a test of a reader fed by the fake can trust the bytes it was fed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peers/fake_peer.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

std::string hex(const std::string &bytes) {
    std::string h;
    char b[4];
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%s%02X", h.empty() ? "" : " ", c);
        h += b;
    }
    return h;
}

// Reads fd until want bytes came or ms passed.
std::string read_bytes(int fd, size_t want, int ms = 3000) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < want && std::chrono::steady_clock::now() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

int loopback_socket(int type, int *port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && listen(fd, 2) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
};

// A TSL 3.1 or 4.0 frame taken apart: a 4.0 frame's seven-bit sum from its header to its
// checksum is 0.
struct Umd4 {
    int address = -1, control = -1;
    std::string text;
    bool v40 = false, checksum_ok = false;
    std::string xdata;
};
Umd4 decode_umd(const std::string &f) {
    Umd4 d;
    if (f.size() < 18 || !(f[0] & 0x80))
        return d;
    d.address = f[0] & 0x7F;
    d.control = static_cast<unsigned char>(f[1]);
    d.text = f.substr(2, 16);
    if (f.size() >= 20) {
        d.v40 = true;
        unsigned sum = 0;
        for (size_t i = 0; i < 19; i++)
            sum += static_cast<unsigned char>(f[i]);
        d.checksum_ok = (sum & 0x7F) == 0;
        d.xdata = f.substr(20, static_cast<unsigned char>(f[19]));
    }
    return d;
}

// A TSL 5.0 packet taken apart (16-bit fields low byte first).
struct Umd5 {
    int pbc = -1, index = -1, control = -1;
    std::string text;
};
Umd5 decode_tsl5(const std::string &p) {
    auto le = [&](size_t at) {
        return static_cast<unsigned char>(p[at]) | static_cast<unsigned char>(p[at + 1]) << 8;
    };
    Umd5 d;
    if (p.size() < 12)
        return d;
    d.pbc = le(0);
    d.index = le(6);
    d.control = le(8);
    d.text = p.substr(12, static_cast<size_t>(le(10)));
    return d;
}

const std::string CAM1 = "  CAM 1         "; // two spaces, CAM 1, nine spaces

} // namespace

// Each command line against the bytes of the frame it must give, one datagram each.
TEST(FakeTslSwitcher, CommandsGiveTheFramesOfThePublishedLayouts) {
    int port = 0;
    Fd rx{loopback_socket(SOCK_DGRAM, &port)};
    ASSERT_GE(rx.fd, 0);
    char log[] = "/tmp/zeb-fake-tsl-XXXXXX";
    close(mkstemp(log));
    FakePeer fake(ZEB_FAKE_TSL_SWITCHER, {"udp", "127.0.0.1:" + std::to_string(port)}, log);
    ASSERT_EQ(fake.port, port) << fake.seen;
    struct Case {
        const char *line;
        std::string bytes;
    } cases[] = {
        {"tsl31 5 05 \"  CAM 1\"", "\x85\x05" + CAM1},
        {"tsl40 5 45 3F00 \"  CAM 1\"", "\x85\x45" + CAM1 + "\x34\x02\x3F\x00"s},
        // The checksum taken over NUL text bytes, and no extra bytes.
        {"tsl40 5 45 - \"\\x00\\x00CAM 1\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\"",
         std::string("\x85\x45\0\0CAM 1", 9) + std::string(9, '\0') + "\x14\x00"s},
        {"tsl31 127 30 A TEXT LONGER THAN SIXTEEN", "\xFF\x30"
                                                    "A TEXT LONGER TH"},
        {"tsl5 5 0001 CAM 5", std::string("\x0F\0\0\0\0\0\x05\0\x01\0\x05\0", 12) + "CAM 5"},
        {"tsl5 8192 35 \"\"", std::string("\x0A\0\0\0\0\0\x00\x20\x35\0\0\0", 12)},
        {"raw 01 00 FE", std::string("\x01\x00\xFE", 3)},
    };
    for (const Case &c : cases) {
        fake.say(c.line);
        EXPECT_EQ(hex(read_bytes(rx.fd, c.bytes.size())), hex(c.bytes)) << c.line;
    }
    // The decoder's reading of the same: 4.0 checksums hold, 5.0 fields are where they belong.
    Umd4 v40 = decode_umd(cases[1].bytes);
    EXPECT_TRUE(v40.v40 && v40.checksum_ok);
    EXPECT_EQ(v40.address, 5);
    EXPECT_EQ(v40.xdata, "\x3F"s + '\0');
    EXPECT_TRUE(decode_umd(cases[2].bytes).checksum_ok);
    Umd5 p = decode_tsl5(cases[4].bytes);
    EXPECT_EQ(p.pbc, 15);
    EXPECT_EQ(p.index, 5);
    EXPECT_EQ(p.control, 1);
    EXPECT_EQ(p.text, "CAM 5");
    unlink(log);
}

// "hold" gathers frames into one datagram, which "every" sends again and again; "wrap on" puts
// the DLE/STX wrapper round each 5.0 packet with every 0xFE of it doubled.
TEST(FakeTslSwitcher, HeldFramesGoInOneDatagramAndWrappedPacketsStuffTheirDle) {
    int port = 0;
    Fd rx{loopback_socket(SOCK_DGRAM, &port)};
    char log[] = "/tmp/zeb-fake-tsl-XXXXXX";
    close(mkstemp(log));
    FakePeer fake(ZEB_FAKE_TSL_SWITCHER, {"udp", "127.0.0.1:" + std::to_string(port)}, log);
    ASSERT_EQ(fake.port, port) << fake.seen;
    fake.say("hold");
    fake.say("tsl5 1 1 A");
    fake.say("tsl5 2 2 B");
    fake.say("send");
    std::string both = read_bytes(rx.fd, 26);
    ASSERT_EQ(both.size(), 26u) << hex(both);
    Umd5 first = decode_tsl5(both.substr(0, 13)), second = decode_tsl5(both.substr(13));
    EXPECT_EQ(first.index, 1);
    EXPECT_EQ(first.text, "A");
    EXPECT_EQ(second.index, 2);
    EXPECT_EQ(second.control, 2);

    fake.say("wrap on");
    fake.say("tsl5 254 FE \"\\xFE\"");
    EXPECT_EQ(hex(read_bytes(rx.fd, 18)), "FE 02 0B 00 00 00 00 00 FE FE 00 FE FE 00 01 00 FE FE");

    // "every" writes the last held frames again and again, as a switcher repeats its state.
    fake.say("every 50");
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(hex(read_bytes(rx.fd, 26)), hex(both)) << "repeat " << i;
    unlink(log);
}

// The same frame over the other transports: as the server a reader connects to, as a client
// that connects to a reader, and on a pty linked where a serial reader opens its line.
TEST(FakeTslSwitcher, SendsOverTcpBothWaysAndOnAPty) {
    const std::string frame = "\x85\x05" + CAM1;
    char log[] = "/tmp/zeb-fake-tsl-XXXXXX";
    close(mkstemp(log));
    {
        FakePeer fake(ZEB_FAKE_TSL_SWITCHER, {"tcp-server", "127.0.0.1:0"}, log);
        ASSERT_GT(fake.port, 0) << fake.seen;
        Fd c{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(fake.port));
        ASSERT_EQ(connect(c.fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_TRUE(fake.wait_for("connected\n", 1, 3000)) << fake.seen;
        fake.say("tsl31 5 05 \"  CAM 1\"");
        EXPECT_EQ(hex(read_bytes(c.fd, frame.size())), hex(frame));
        ASSERT_EQ(write(c.fd, "\x01\x02", 2), 2);
        EXPECT_TRUE(fake.wait_for("rx 01 02\n", 1, 3000)) << fake.seen;
    }
    {
        int port = 0;
        Fd l{loopback_socket(SOCK_STREAM, &port)};
        FakePeer fake(ZEB_FAKE_TSL_SWITCHER, {"tcp-client", "127.0.0.1:" + std::to_string(port)},
                      log);
        ASSERT_EQ(fake.port, port) << fake.seen;
        Fd c{accept(l.fd, nullptr, nullptr)};
        ASSERT_TRUE(fake.wait_for("connected\n", 1, 3000)) << fake.seen;
        fake.say("tsl31 5 05 \"  CAM 1\"");
        EXPECT_EQ(hex(read_bytes(c.fd, frame.size())), hex(frame));
        // Closed by the reader, it waits to be told to connect again.
        close(c.fd);
        c.fd = -1;
        ASSERT_TRUE(fake.wait_for("closed\n", 1, 3000)) << fake.seen;
        fake.say("connect");
        Fd again{accept(l.fd, nullptr, nullptr)};
        ASSERT_TRUE(fake.wait_for("connected\n", 2, 3000)) << fake.seen;
        fake.say("tsl31 5 05 \"  CAM 1\"");
        EXPECT_EQ(hex(read_bytes(again.fd, frame.size())), hex(frame));
    }
    {
        char dir[] = "/tmp/zeb-fake-pty-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/ttyXR8";
        FakePeer fake(ZEB_FAKE_TSL_SWITCHER, {"pty", path}, log);
        ASSERT_FALSE(fake.pty.empty()) << fake.seen;
        Fd line{open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)};
        ASSERT_GE(line.fd, 0);
        fake.say("tsl31 5 05 \"  CAM 1\"");
        EXPECT_EQ(hex(read_bytes(line.fd, frame.size())), hex(frame));
        unlink(path.c_str());
        rmdir(dir);
    }
    unlink(log);
}
