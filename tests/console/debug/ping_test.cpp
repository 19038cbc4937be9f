// Ping: the request's checksum against one computed here, replies counted on loopback, and in a
// network namespace of the test's own (made by one thread for itself) the host that does not
// answer, the name that does not resolve and the datagram socket without the raw-socket right.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "console/debug/ping.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

// RFC 1071 over the bytes as big-endian words, written here apart from the unit's.
uint16_t rfc1071(const uint8_t *p, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n % 2)
        sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

bool write_file(const std::string &path, const std::string &text) {
    std::ofstream f(path);
    f << text;
    return static_cast<bool>(f.flush());
}

// Runs fn on a thread of its own in a fresh network namespace with loopback up; the thread may
// also give up capabilities, which holds for it alone.
void in_own_namespace(const std::function<void()> &fn) {
    std::thread t([&] {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0) << strerror(errno);
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        ifreq ifr = {};
        strcpy(ifr.ifr_name, "lo");
        ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &ifr), 0);
        ifr.ifr_flags |= IFF_UP;
        ASSERT_EQ(ioctl(s, SIOCSIFFLAGS, &ifr), 0);
        close(s);
        fn();
    });
    t.join();
}

// Takes CAP_NET_RAW out of the calling thread's effective set.
void drop_raw_right() {
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &head, data), 0);
    data[0].effective &= ~(1u << CAP_NET_RAW);
    ASSERT_EQ(syscall(SYS_capset, &head, data), 0);
}

size_t open_descriptors() {
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        n++;
    }
    return n;
}

double seconds_of(const std::function<void()> &fn) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

TEST(Ping, RequestChecksumAndReplyCheck) {
    start_runtime();
    ASSERT_EQ(pack(1), PING_PACKET_SIZE);
    uint8_t packet[PING_PACKET_SIZE];
    memcpy(packet, ping_sendpacket(), sizeof packet);
    EXPECT_EQ(packet[0], 8);
    EXPECT_EQ(packet[6] | packet[7] << 8, 1); // sequence 1, the unit's order
    uint16_t sent = static_cast<uint16_t>(packet[2] << 8 | packet[3]);
    packet[2] = packet[3] = 0;
    EXPECT_EQ(sent, rfc1071(packet, sizeof packet));
    // An odd length: the last byte counts on its own.
    const uint8_t odd[] = {0x01, 0x02, 0x03};
    uint16_t c = cal_chksum(odd, 3);
    EXPECT_EQ(static_cast<uint16_t>((c & 0xFF) << 8 | c >> 8), rfc1071(odd, 3));

    // Replies: a 20-byte IP header, then the ICMP message.
    uint8_t reply[28] = {0x45};
    memcpy(reply + 20, ping_sendpacket(), 8);
    reply[20] = 0;
    EXPECT_EQ(unpack(reply, 28), 1);
    reply[20] = 8; // a request is no reply
    EXPECT_EQ(unpack(reply, 28), -1);
    reply[20] = 0;
    reply[24] ^= 1; // another program's
    EXPECT_EQ(unpack(reply, 28), -1);
    EXPECT_EQ(unpack(reply, 27), -1); // fewer than 8 bytes behind the header
}

TEST(Ping, LoopbackAnswersEveryRequest) {
    start_runtime();
    EXPECT_EQ(Ping("127.0.0.1", 3, 0, 2000), 3);
    EXPECT_EQ(Ping("localhost", 1, 0, 2000), 1);
}

TEST(Ping, HostThatDoesNotAnswerWaitsAtLeastASecondEach) {
    start_runtime();
    in_own_namespace([] {
        ASSERT_TRUE(write_file("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"));
        int got = -1;
        double s = seconds_of([&] { got = Ping("127.0.0.1", 3, 0, 500); });
        EXPECT_EQ(got, 0);
        EXPECT_GE(s, 2.9); // three time-outs of 1 s, not of none
        EXPECT_LT(s, 20.0);
    });
}

TEST(Ping, NameThatDoesNotResolveLeavesNoSocket) {
    start_runtime();
    in_own_namespace([] {
        size_t before = open_descriptors();
        EXPECT_EQ(Ping("no-such-host.invalid", 2, 0, 1000), 0);
        EXPECT_EQ(open_descriptors(), before);
    });
}

TEST(Ping, WithoutTheRawRightADatagramSocketIsUsed) {
    start_runtime();
    in_own_namespace([] {
        ASSERT_TRUE(write_file("/proc/sys/net/ipv4/ping_group_range", "0 2147483647"));
        drop_raw_right();
        ASSERT_LT(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP), 0); // the right is gone
        EXPECT_EQ(Ping("127.0.0.1", 2, 0, 2000), 2);
    });
}
