// Test surroundings of the unit network's links: a private network of two namespaces on one
// veth pair (the unit in-process in one, eth0 10.77.0.10/24 unless the test says otherwise; the
// Python fake peer tests/peers/zebnet_peer.py in the other, eth0 10.77.0.2/24), the unit's TCP
// layer, link monitor and tasks started there, and its screen output tapped into a file the
// test can wait on.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cfg/cfg_env.h"
#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/rws.h"
#include "net/links.h"
#include "net/net.h"
#include "net/nodes.h"
#include "support/netns.h"
#include "support/pipe_write.h"
#include "util/strings.h"

namespace zeb_test {

inline int64_t mono_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until cond holds, at most ms.
inline bool eventually(const std::function<bool()> &cond, int ms) {
    int64_t end = mono_ms() + ms;
    while (!cond()) {
        if (mono_ms() > end)
            return false;
        usleep(20000);
    }
    return true;
}

// The fake peer: a Python process in the peer namespace, one command and one answer line at a
// time.
class FakePeer {
public:
    explicit FakePeer(const TestNet &net, int port = 10000) {
        pid_ = TestNet::run(net.peer_name(),
                            {ZEB_PYTHON, ZEB_TEST_SOURCE_DIR "/peers/zebnet_peer.py", "--port",
                             std::to_string(port)},
                            &to_, &from_);
    }
    ~FakePeer() {
        if (pid_ > 0) {
            close(to_);
            close(from_);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return pid_ > 0; }
    // Sends one command; its answer line, or "lost" when none came within ms.
    std::string cmd(const std::string &line, int ms = 5000) {
        std::string text = line + "\n";
        if (!write_all_held(to_, text))
            return "lost";
        int64_t end = mono_ms() + ms;
        for (;;) {
            size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string answer = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return answer;
            }
            int left = static_cast<int>(end - mono_ms());
            pollfd p = {from_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                return "lost";
            char buf[4096];
            ssize_t n = ::read(from_, buf, sizeof buf);
            if (n <= 0)
                return "lost";
            pending_.append(buf, static_cast<size_t>(n));
        }
    }
    void send(const std::string &name, const std::string &bytes) {
        EXPECT_EQ(cmd("send " + name + " " + hex(bytes)), "ok");
    }
    // The next message on name within ms: its bytes with the ETX, "timeout" or "closed".
    std::string read(const std::string &name, int ms, int *took = nullptr) {
        std::string a = cmd("read " + name + " " + std::to_string(ms), ms + 5000);
        std::istringstream in(a);
        std::string word, hexbytes;
        int t = 0;
        in >> word >> t >> hexbytes;
        if (took)
            *took = t;
        if (word == "got")
            return unhex(hexbytes);
        return word;
    }
    static std::string hex(const std::string &bytes) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    static std::string unhex(const std::string &text) {
        std::string out;
        for (size_t i = 0; i + 1 < text.size(); i += 2)
            out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        return out;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

inline const std::string ETX = "\x03";

class LinkEnv : public ::testing::Test {
protected:
    // A machine that refuses the private network skips the test before its body runs: a skip
    // inside start() would only leave start().
    void SetUp() override { ZEB_NETNS_OR_SKIP(net); }
    // The unit at unit_cidr, the fake at peer_cidr; more adds to the network before the unit
    // reads its interfaces.
    void start(const std::string &unit_cidr = "10.77.0.10/24",
               const std::string &peer_cidr = "10.77.0.2/24",
               const std::function<bool()> &more = nullptr,
               const std::function<void()> &before_connect = nullptr) {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ZEB_NETNS_OR_SKIP(net);
        ASSERT_TRUE(net.pair(unit_cidr, peer_cidr));
        if (more) {
            ASSERT_TRUE(more());
        }
        ASSERT_TRUE(net.enter());
        tap_open();
        rws_module_init();
        start_cfg();
        start_store_modules();
        cfg_file_startup = FALSE;
        comm_net_register();
        comm_tcpip_init();
        ASSERT_TRUE(comm_tcpip_setup());
        comm_devmodel_queries_register();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        exec_task_thread_execute(); // tasks created from here on start at once
        ASSERT_TRUE(zebnet_init());
        my_interface_no = 1;
        if (before_connect)
            before_connect();
        zebnet_local_node_setup();
        ASSERT_LT(zebnet_local_node, MAX_ZEB_NODE);
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(eventually(listening, 10000));
    }
    // The unit listens on its port (as /proc/net/tcp of its namespace shows it).
    static bool listening() {
        std::ifstream tcp("/proc/net/tcp");
        std::string text((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
        return text.find(":2710 00000000:0000 0A") != std::string::npos;
    }
    void TearDown() override { tap_close(); }

    // The unit's screen output so far.
    std::string log() {
        fflush(stdout);
        std::ifstream in(tap_path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool log_has(const std::string &text, int ms = 5000) {
        return eventually([&] { return log().find(text) != std::string::npos; }, ms);
    }

    // The unit the configuration names at ip with the ID of its one-character text, as a "DI"
    // record or the address file makes it: the unit network takes only such units.
    static void configure(DWORD ip, const std::string &id) {
        zebnet_node_assign(ascii_faux_hex_to_int(id.c_str(), 1), ip, 0);
    }
    // The fake's side of a running link from 10.77.0.2 (configured with id) to a unit with the
    // higher address: "a" carries the fake's messages (the unit's receive connection), "b" the
    // unit's.
    void link_up(const std::string &id = "3") {
        if (zebnet_node_find(ip4(10, 77, 0, 2)) >= MAX_ZEB_NODE)
            configure(ip4(10, 77, 0, 2), id);
        ASSERT_EQ(peer.cmd("connect a 10.77.0.10"), "ok");
        peer.send("a", "ZSOCK?CLIENTTX" + id + ETX);
        ASSERT_EQ(peer.read("a", 5000), "ZSOCK!CLIENTTX" + ETX);
        ASSERT_EQ(peer.cmd("connect b 10.77.0.10"), "ok");
        peer.send("b", "ZSOCK?SERVERTX" + id + ETX);
        ASSERT_EQ(peer.read("b", 5000), "ZSOCK!SERVERTX" + ETX);
        WORD node = zebnet_node_find(ip4(10, 77, 0, 2));
        ASSERT_LT(node, MAX_ZEB_NODE);
        ASSERT_TRUE(eventually([node] { return state_of(node) == NDS_RUN; }, 5000));
    }
    // The same link from 10.77.0.2 as a guest, which the configuration does not name.
    void link_up_guest(const std::string &id) {
        ASSERT_EQ(peer.cmd("connect a 10.77.0.10"), "ok");
        peer.send("a", "ZSOCK?CLIENTTX" + id + ETX);
        ASSERT_EQ(peer.read("a", 5000), "ZSOCK!CLIENTTX" + ETX);
        ASSERT_EQ(peer.cmd("connect b 10.77.0.10"), "ok");
        peer.send("b", "ZSOCK?SERVERTX" + id + ETX);
        ASSERT_EQ(peer.read("b", 5000), "ZSOCK!SERVERTX" + ETX);
        WORD node = zebnet_node_find(ip4(10, 77, 0, 2));
        ASSERT_LT(node, MAX_ZEB_NODE);
        ASSERT_TRUE(eventually([node] { return state_of(node) == NDS_RUN; }, 5000));
    }
    // A node's link state, read as its tasks write it: under the node's lock.
    static ZEBNET_NODE_STATE state_of(WORD node) {
        EnterCriticalSection(&zebnet_node[node].cs);
        ZEBNET_NODE_STATE s = zebnet_node[node].state;
        LeaveCriticalSection(&zebnet_node[node].cs);
        return s;
    }
    static WORD rx_socket_of(WORD node) {
        EnterCriticalSection(&zebnet_node[node].cs);
        WORD s = zebnet_node[node].rxhdlr.socket;
        LeaveCriticalSection(&zebnet_node[node].cs);
        return s;
    }
    static constexpr DWORD ip4(DWORD a, DWORD b, DWORD c, DWORD d) {
        return (a << 24) | (b << 16) | (c << 8) | d;
    }

    TestNet net;
    FakePeer peer{net};

private:
    void tap_open() {
        tap_path_ = "/tmp/zebnet_tap." + std::to_string(getpid());
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int fd = open(tap_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    void tap_close() {
        if (saved_ < 0)
            return;
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        if (HasFailure()) {
            std::ifstream in(tap_path_);
            std::stringstream s;
            s << in.rdbuf();
            std::string text = s.str();
            fprintf(stderr, "---- unit output (last 4000) ----\n%s\n",
                    text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
        }
        unlink(tap_path_.c_str());
    }
    std::string tap_path_;
    int saved_ = -1;
};

} // namespace zeb_test
