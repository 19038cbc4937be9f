// Test surroundings of discovery and set-up: the unit in-process in a namespace of its own
// (eth0 10.77.4.1/24 with a default route via 10.77.4.254, optionally eth1 10.77.5.1/24), the
// tool's sockets in the peer namespace (p0 10.77.4.2, p1 10.77.5.2), and the bytes of the
// messages a tool sends written out here.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cfg/cfg_env.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/udp.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "net/net.h"
#include "net/net_env.h"
#include "support/netns.h"

namespace zeb_test {

// A header as a tool writes it: packet id, cmd, zero sequence words, length, function code,
// class, flags and DataLength, then the data.
inline std::string setup_message(int cmd, int fc, int mc, int flags, const std::string &data,
                                 int data_length = -1) {
    std::string m = "QRUDP001";
    m += static_cast<char>(cmd);
    m += std::string(8, '\0');
    int n = data_length < 0 ? static_cast<int>(data.size()) : data_length;
    m += static_cast<char>((n + 5) & 255);
    m += static_cast<char>((n + 5) >> 8);
    m += static_cast<char>(fc);
    m += static_cast<char>(mc);
    m += static_cast<char>(flags);
    m += static_cast<char>(n & 255);
    m += static_cast<char>(n >> 8);
    return m + data;
}

// A set-up data block: version, "04", the two bitmaps (4 hex digits), the fields ("07:x").
inline std::string setup_block(const char *address_bitmap, const char *field_bitmap,
                               const std::vector<std::string> &fields,
                               const std::string &version = "001") {
    std::string d = version + std::string(1, '\0') + "04" + address_bitmap + field_bitmap;
    for (const std::string &f : fields)
        d += f + std::string(1, '\0');
    return d;
}

// The fields of a reply's data (after the 10 head bytes), one text each.
inline std::vector<std::string> reply_fields(const std::string &reply) {
    std::vector<std::string> out;
    if (reply.size() < 24 + 4)
        return out;
    size_t at = reply.find('\0', 24);
    if (at == std::string::npos)
        return out;
    at += 1 + 10; // "04", two bitmaps
    while (at < reply.size()) {
        size_t end = reply.find('\0', at);
        if (end == std::string::npos)
            break;
        out.push_back(reply.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

inline bool has_field(const std::vector<std::string> &fields, const std::string &f) {
    for (const std::string &x : fields)
        if (x == f)
            return true;
    return false;
}

// A socket of the peer namespace: UDP bound to port on device, or TCP connected to to:port.
inline int peer_fd(const TestNet &net, int type, unsigned short port, const std::string &device,
                   const char *to = nullptr, const char *bind_address = nullptr) {
    int s = -1;
    net.in_peer([&] {
        s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        if (!device.empty())
            setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                       static_cast<socklen_t>(device.size() + 1));
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        int ok;
        if (to) {
            sa.sin_port = htons(port);
            inet_pton(AF_INET, to, &sa.sin_addr);
            ok = connect(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
        } else {
            sa.sin_port = htons(port);
            if (bind_address)
                inet_pton(AF_INET, bind_address, &sa.sin_addr);
            ok = bind(s, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa);
        }
        if (ok != 0) {
            close(s);
            s = -1;
        }
    });
    return s;
}

inline void send_to(int fd, const std::string &bytes, const char *ip, unsigned short port) {
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, ip, &sa.sin_addr);
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr *>(&sa),
                     sizeof sa),
              static_cast<ssize_t>(bytes.size()));
}

// Waits until cond holds, at most ms.
template <class F> bool wait_until(F cond, int ms) {
    for (int waited = 0; !cond(); waited += 20) {
        if (waited >= ms)
            return false;
        usleep(20000);
    }
    return true;
}

// One datagram within ms, or "" when none came.
inline std::string receive(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return "";
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The next set-up message on a TCP stream within ms (framed by DataLength), or "".
inline std::string receive_stream(int fd, std::string &pending, int ms) {
    for (int waited = 0;; waited += 50) {
        if (pending.size() >= 24) {
            size_t total = 24 + (static_cast<unsigned char>(pending[22]) |
                                 (static_cast<unsigned char>(pending[23]) << 8));
            if (pending.size() >= total) {
                std::string m = pending.substr(0, total);
                pending.erase(0, total);
                return m;
            }
        }
        if (waited >= ms)
            return "";
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) == 1) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return "";
            pending.append(buf, static_cast<size_t>(n));
        }
    }
}

// The unit's MAC of dev as the set-up fields write it: six decimal bytes joined by "-".
inline std::string mac_decimal(const TestNet &net, const std::string &dev) {
    std::string out = TestNet::ip_output({"-n", net.unit_name(), "-o", "link", "show", dev});
    size_t at = out.find("link/ether ");
    if (at == std::string::npos)
        return "?";
    std::string text;
    for (int i = 0; i < 6; i++) {
        int b = std::stoi(out.substr(at + 11 + 3 * i, 2), nullptr, 16);
        text += (i ? "-" : "") + std::to_string(b);
    }
    return text;
}

class SetupEnv : public ::testing::Test {
protected:
    // A machine that refuses the private network skips the test before its body runs: a skip
    // inside start() would only leave start().
    void SetUp() override { ZEB_NETNS_OR_SKIP(net); }
    void start(bool two_interfaces) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ZEB_NETNS_OR_SKIP(net);
        ASSERT_TRUE(net.link("eth0", "10.77.4.1/24", "p0", "10.77.4.2/24"));
        if (two_interfaces) {
            ASSERT_TRUE(net.link("eth1", "10.77.5.1/24", "p1", "10.77.5.2/24"));
        }
        ASSERT_TRUE(net.default_route("10.77.4.254"));
        ASSERT_TRUE(net.enter());
        rws_module_init();
        start_cfg();
        start_store_modules();
        zebnet_node_table_init();
        cfg_file_startup = FALSE;
        comm_net_register();
        comm_tcpip_init();
        ASSERT_TRUE(comm_tcpip_setup());
        comm_transports_init();
        exec_task_thread_execute();
        started = true;
    }
    // The device number of an interface name, as the unit numbers them.
    static int device_of(DWORD ip) {
        for (int i = 0; i < comtcpip_number_network_devices; i++)
            if (comtcpip_local_network_info[i][NETINFO_IPADDRESS] == ip)
                return i;
        return -1;
    }

    TestNet net;
    bool started = false;
};

} // namespace zeb_test
