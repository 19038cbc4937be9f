// Socket event waits: a ready socket is served before a posted message, messages come out in
// posting order and the eventfd clears with the last, idle waits leave the result alone, TCP
// entries that are down are skipped, a socket registered again keeps its entry, a full list
// refuses with a warning; and with more than 1024 descriptors open every UDP layer and the
// waits still work; sockets registered from another task while the owner waits are served.
#include "comm/ip/sockwait.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/udp.h"
#include "comm/ip/udp2.h"
#include "comm/tcp_peer.h"
#include "exec/msgstore.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "memory/pgmmem.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

constexpr DWORD LOOPBACK = 0x7F000001;

struct Served {
    WORD port_idx, device_no;
};
std::vector<Served> served;
WORD udp_handle;
std::string udp_payload;

// The receive function of a UDP entry: takes the datagram the wait found.
COMERR udp_rx(WORD port_idx, WORD device_no, DWORD) {
    served.push_back({port_idx, device_no});
    BYTE buf[64];
    WORD length = sizeof buf;
    if (UDPReceivePacket(udp_handle, nullptr, nullptr, buf, &length) == COMERR_OK)
        udp_payload.assign(reinterpret_cast<char *>(buf), length);
    return COMERR_OK;
}

COMERR record_rx(WORD port_idx, WORD device_no, DWORD) {
    served.push_back({port_idx, device_no});
    return COMERR_OK;
}

void send_to(WORD port, const std::string &bytes) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(LOOPBACK);
    sa.sin_port = htons(port);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
    close(fd);
}

WORD bound_port(SOCKET s) {
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<struct sockaddr *>(&sa), &len);
    return ntohs(sa.sin_port);
}

// The eventfd's count, read without changing it (0 when clear).
bool eventfd_signalled(WORD user) {
    struct pollfd p = {comEventWait_eventfd(user), POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

class SockWait : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        rws_module_init();
        start_runtime();
        exec_init1();
        exec_init2();
        ASSERT_TRUE(pgm_memory_init());
        ASSERT_TRUE(comm_tcpip_setup());
        UDPInit();
        comEventWait_init();
        served.clear();
        udp_payload.clear();
        user = comEventWait_user_register();
    }
    // Takes one event; the message text (or "") into text.
    WORD get(WORD timeout, WORD *bits, BOOL *tcp, std::string *text, WORD *type = nullptr) {
        char buf[MAX_MESSAGE_LENGTH + 1] = {};
        WORD t = 0;
        WORD r = comEventWaitGetEvent(user, timeout, bits, tcp, &t, buf, MAX_MESSAGE_LENGTH);
        if (text)
            *text = buf;
        if (type)
            *type = t;
        return r;
    }
    void post(WORD type, const std::string &text) {
        comEventWaitSetEvent(user, type, text.c_str(), static_cast<WORD>(text.size() + 1));
    }
    WORD user = 0;
};

TEST_F(SockWait, SocketIsServedBeforeAPostedMessage) {
    ASSERT_EQ(UDPInstall(0, 0, FALSE, &udp_handle, nullptr), COMERR_OK);
    UDPEventRegister(7, udp_handle, user, udp_rx);
    send_to(bound_port(comudp_ctrl[udp_handle].hsock[RXSOCK]), "gpi");
    post(33, "hello");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    WORD bits = 0xFFFF;
    BOOL tcp = TRUE;
    std::string text;
    EXPECT_EQ(get(1000, &bits, &tcp, &text), COMERR_OK);
    EXPECT_EQ(bits, COMEVW_MSG);
    EXPECT_FALSE(tcp);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].port_idx, 7);
    EXPECT_EQ(served[0].device_no, NULL_COMWAIT_DEVICE);
    EXPECT_EQ(udp_payload, "gpi");

    WORD type = 0;
    EXPECT_EQ(get(1000, &bits, &tcp, &text, &type), COMERR_INTERTASK);
    EXPECT_EQ(bits, COMEVW_EVENT);
    EXPECT_EQ(type, 33);
    EXPECT_EQ(text, "hello");
    EXPECT_FALSE(eventfd_signalled(user));
}

TEST_F(SockWait, MessagesComeOutInOrderAndTheEventClearsWithTheLast) {
    post(1, "first");
    post(2, "second");
    comudp_wait_set_event(MAX_UDP_PORT, 9, "ignored", 8); // no such handle: nothing posted
    ASSERT_EQ(UDPInstall(0, 0, FALSE, &udp_handle, nullptr), COMERR_OK);
    UDPEventRegister(0, udp_handle, user, udp_rx);
    comudp_wait_set_event(udp_handle, 3, "third", 6);
    WORD bits;
    BOOL tcp;
    std::string text;
    WORD type;
    for (const auto &[want_type, want_text] :
         std::vector<std::pair<WORD, std::string>>{{1, "first"}, {2, "second"}, {3, "third"}}) {
        EXPECT_TRUE(eventfd_signalled(user));
        EXPECT_EQ(get(0, &bits, &tcp, &text, &type), COMERR_INTERTASK);
        EXPECT_EQ(type, want_type);
        EXPECT_EQ(text, want_text);
    }
    EXPECT_FALSE(eventfd_signalled(user));
    EXPECT_TRUE(served.empty());
}

TEST_F(SockWait, AnIdleWaitTimesOutAndLeavesTheResultAlone) {
    WORD bits = 0x5555;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(100, &bits, nullptr, nullptr), COMERR_RCVTIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_EQ(bits, 0x5555);
}

TEST_F(SockWait, APostFromAnotherTaskWakesTheWait) {
    std::thread poster([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        post(5, "wake");
    });
    WORD bits = 0;
    std::string text;
    EXPECT_EQ(get(5000, &bits, nullptr, &text), COMERR_INTERTASK);
    EXPECT_EQ(text, "wake");
    poster.join();
}

TEST_F(SockWait, TcpHandlesThatAreDownAreSkipped) {
    Listener up;
    ASSERT_TRUE(up.ok());
    Listener gone;
    std::string nobody = "127.0.0.1:" + std::to_string(gone.port());
    gone.close_all(); // nothing listens there any more
    std::string there = "127.0.0.1:" + std::to_string(up.port());
    WORD down_handle, up_handle;
    ASSERT_EQ(TCPIPInstall4(0, nobody.c_str(), nullptr, 0, CLIENT_MODE, &down_handle, 0),
              COMERR_OK);
    ASSERT_EQ(TCPIPInstall4(0, there.c_str(), nullptr, 0, CLIENT_MODE, &up_handle, 0), COMERR_OK);
    SOCKET s;
    COMERR why;
    ASSERT_TRUE(TCPIPConnected(up_handle, &s, &why, 1000));
    int peer = up.accept_one();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(comEventWait_socket_register(user, 1, 10, down_handle, TRUE, record_rx), 0);
    EXPECT_EQ(comEventWait_socket_register(user, 2, 11, up_handle, TRUE, record_rx), 1);
    ASSERT_EQ(write(peer, "x", 1), 1);

    WORD bits = 0;
    BOOL tcp = FALSE;
    EXPECT_EQ(get(1000, &bits, &tcp, nullptr), COMERR_OK);
    EXPECT_TRUE(tcp);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].port_idx, 2);
    EXPECT_EQ(served[0].device_no, 11);

    // The receive function took nothing: the wait serves the socket again; a message still
    // comes through once the data is read.
    BYTE buf[8];
    WORD size = sizeof buf;
    EXPECT_EQ(TCPIPReceiveBuffer(up_handle, buf, &size, 100), COMERR_OK);
    post(1, "m");
    EXPECT_EQ(get(1000, &bits, &tcp, nullptr), COMERR_INTERTASK);
    close(peer);
}

TEST_F(SockWait, RegisteredAgainKeepsItsEntryAndAFullListRefuses) {
    for (int i = 0; i < MAX_COM_SOCKET - 1; i++)
        ASSERT_EQ(comEventWait_socket_register(user, 0, 0, 5000 + i, FALSE, record_rx), i);
    testing::internal::CaptureStdout();
    EXPECT_EQ(comEventWait_socket_register(user, 0, 0, 9999, FALSE, record_rx), MAX_COM_SOCKET);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING"), std::string::npos);
    // A device set up again on the same socket, even with the list full.
    EXPECT_EQ(comEventWait_socket_register(user, 3, 4, 5010, FALSE, record_rx), 10);
    // The same number as a TCP handle is another entry.
    testing::internal::CaptureStdout();
    EXPECT_EQ(comEventWait_socket_register(user, 0, 0, 5010, TRUE, record_rx), MAX_COM_SOCKET);
    testing::internal::GetCapturedStdout();
    // Another user has a list of its own.
    WORD other = comEventWait_user_register();
    EXPECT_EQ(comEventWait_socket_register(other, 0, 0, 5000, FALSE, record_rx), 0);
}

// The 5911 handler waits while record tasks register its boards' sockets: every socket
// registered during waits is served once its datagram arrives (run under TSan, a wait reading
// an entry as it is written shows here).
std::vector<int> late_fds;
COMERR late_rx(WORD port_idx, WORD device_no, DWORD) {
    char byte;
    if (recv(late_fds[port_idx], &byte, 1, MSG_DONTWAIT) == 1)
        served.push_back({port_idx, device_no});
    return COMERR_OK;
}

TEST_F(SockWait, SocketsRegisteredWhileTheTaskWaitsAreServed) {
    constexpr int COUNT = 40;
    late_fds.assign(COUNT, -1);
    for (int &fd : late_fds) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(LOOPBACK);
        ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa), 0);
    }
    std::thread registrar([this] {
        for (int i = 0; i < COUNT; i++) {
            comEventWait_socket_register(user, static_cast<WORD>(i), 0, late_fds[i], FALSE, late_rx);
            send_to(bound_port(late_fds[i]), "x");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (served.size() < COUNT && std::chrono::steady_clock::now() < deadline) {
        WORD bits = 0;
        get(5, &bits, nullptr, nullptr);
    }
    registrar.join();
    EXPECT_EQ(served.size(), static_cast<size_t>(COUNT));
    for (int fd : late_fds)
        close(fd);
}

TEST_F(SockWait, UsersAreHandedOutLowestFirstAndKeepTheirEventfd) {
    EXPECT_EQ(user, 0);
    WORD second = comEventWait_user_register();
    WORD third = comEventWait_user_register();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 2);
    int fd = comEventWait_eventfd(second);
    ASSERT_GE(fd, 0);
    comEventWait_unregister(second);
    EXPECT_EQ(comEventWait_user_register(), 1);
    EXPECT_EQ(comEventWait_eventfd(1), fd);
}

TEST_F(SockWait, UnregisteringAnImpossibleUserIsFatal) {
    EXPECT_EXIT(comEventWait_unregister(MAX_EVENTWAIT_USER), testing::ExitedWithCode(2), "");
}

TEST_F(SockWait, EverythingWorksAboveDescriptor1024) {
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < 2048) {
        lim.rlim_cur = lim.rlim_max < 2048 ? lim.rlim_max : 2048;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur < 1200)
        GTEST_SKIP() << "descriptor limit too low";
    std::vector<int> held;
    for (int i = 0; i < 1100; i++)
        held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(held.back(), 1100);

    // First layer, through the event wait.
    ASSERT_EQ(UDPInstall(0, 0, FALSE, &udp_handle, nullptr), COMERR_OK);
    ASSERT_GE(comudp_ctrl[udp_handle].hsock[RXSOCK], 1024);
    UDPEventRegister(1, udp_handle, user, udp_rx);
    send_to(bound_port(comudp_ctrl[udp_handle].hsock[RXSOCK]), "high");
    WORD bits = 0;
    EXPECT_EQ(get(1000, &bits, nullptr, nullptr), COMERR_OK);
    EXPECT_EQ(udp_payload, "high");
    post(1, "msg");
    std::string text;
    EXPECT_EQ(get(1000, &bits, nullptr, &text), COMERR_INTERTASK);
    EXPECT_EQ(text, "msg");

    // A TCP handle in the same wait.
    Listener listener;
    ASSERT_TRUE(listener.ok());
    std::string there = "127.0.0.1:" + std::to_string(listener.port());
    WORD tcp_handle;
    ASSERT_EQ(TCPIPInstall4(0, there.c_str(), nullptr, 0, CLIENT_MODE, &tcp_handle, 0), COMERR_OK);
    SOCKET s;
    COMERR why;
    ASSERT_TRUE(TCPIPConnected(tcp_handle, &s, &why, 1000));
    EXPECT_GE(s, 1024);
    int peer = listener.accept_one();
    ASSERT_GE(peer, 0);
    comEventWait_socket_register(user, 9, 3, tcp_handle, TRUE, record_rx);
    ASSERT_EQ(write(peer, "t", 1), 1);
    BOOL tcp = FALSE;
    served.clear();
    EXPECT_EQ(get(1000, &bits, &tcp, nullptr), COMERR_OK);
    EXPECT_TRUE(tcp);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].port_idx, 9);
    close(peer);

    // First layer directly, both ways.
    BYTE out[] = "direct";
    EXPECT_EQ(UDPSendBuffer2(udp_handle, LOOPBACK,
                             bound_port(comudp_ctrl[udp_handle].hsock[RXSOCK]), out, 6, 1000),
              COMERR_OK);
    BYTE buf[32];
    WORD length = sizeof buf;
    EXPECT_EQ(UDPReceiveBuffer(udp_handle, nullptr, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), length), "direct");
    length = sizeof buf;
    EXPECT_EQ(UDPReceiveBuffer(udp_handle, nullptr, buf, &length, 0), COMERR_RCVTIMEOUT);

    // Second and third layers.
    UDP2Init();
    UDP3Init();
    WORD h2, h3;
    ASSERT_EQ(UDP2Install2(0, LOOPBACK, 0, 0, FALSE, &h2), COMERR_OK);
    ASSERT_EQ(UDP3Install(0, LOOPBACK, 0, FALSE, &h3), COMERR_OK);
    ASSERT_GE(comudp2_ctrl[h2].hsock[0], 1024);
    BYTE two[] = "two";
    EXPECT_EQ(UDP3SendBuffer(h3, LOOPBACK, bound_port(comudp2_ctrl[h2].hsock[0]), two, 3, 1000),
              COMERR_OK);
    length = sizeof buf;
    EXPECT_EQ(UDP2ReceiveBuffer(h2, nullptr, nullptr, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(length, 3);
    BYTE three[] = "three";
    EXPECT_EQ(
        UDP2SendBuffer(h2, LOOPBACK, bound_port(comudp3_ctrl[h3].hsock), three, 5, 1000, FALSE),
        COMERR_OK);
    length = sizeof buf;
    EXPECT_EQ(UDP3ReceiveBuffer(h3, nullptr, nullptr, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(length, 5);
    for (int fd : held)
        close(fd);
}

} // namespace
