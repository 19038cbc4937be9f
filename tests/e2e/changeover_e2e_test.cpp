// A redundant pair of the real binary, A and B with one unit ID, on one segment with a TSL 5.0
// UDP display listener, each in a network namespace of its own joined by a bridge: the unit
// its changeover unit selects goes active, owns the virtual address and drives the display;
// when it dies and the changeover unit selects the other, that one takes over; started again
// unselected, it stays backup.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "e2e/unit.h"
#include "peers/fake_peer.h"
#include "support/netns.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

using Clock = std::chrono::steady_clock;

// The segment: a bridge namespace and one namespace per host, each with eth0 on the bridge.
class Segment {
public:
    explicit Segment(const std::vector<std::pair<std::string, std::string>> &hosts) {
        std::string tag = std::to_string(getpid());
        bridge_ = "zabr" + tag;
        home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        std::vector<std::string> all = {bridge_};
        for (const auto &host : hosts) {
            names_[host.first] = "zab" + host.first + tag;
            all.push_back(names_[host.first]);
        }
        {
            NetnsLock hold;
            ok_ = home_ >= 0 && TestNet::add_own(all);
        }
        ok_ = ok_ && TestNet::ip({"-n", bridge_, "link", "add", "br0", "type", "bridge"}) &&
              TestNet::ip({"-n", bridge_, "link", "set", "br0", "up"});
        int i = 0;
        for (const auto &[name, cidr] : hosts) {
            std::string ns = names_[name], port = "v" + std::to_string(i++);
            ok_ = ok_ &&
                  TestNet::ip({"-n", bridge_, "link", "add", port, "type", "veth", "peer", "name",
                               "eth0", "netns", ns}) &&
                  TestNet::ip({"-n", bridge_, "link", "set", port, "master", "br0", "up"}) &&
                  TestNet::ip({"-n", ns, "link", "set", "lo", "up"}) &&
                  TestNet::ip({"-n", ns, "addr", "add", cidr, "dev", "eth0"}) &&
                  TestNet::ip({"-n", ns, "link", "set", "eth0", "up"});
        }
    }
    ~Segment() {
        setns(home_, CLONE_NEWNET);
        NetnsLock hold;
        for (const auto &[name, ns] : names_)
            TestNet::ip({"netns", "del", ns});
        TestNet::ip({"netns", "del", bridge_});
        close(home_);
    }
    bool ok() const { return ok_; }
    const std::string &ns(const std::string &name) { return names_[name]; }
    // Runs fn with the calling thread in the host's namespace (what it starts stays there).
    template <typename F> bool in(const std::string &name, F fn) {
        int fd = open(("/var/run/netns/" + names_[name]).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0)
            return false;
        close(fd);
        fn();
        return setns(home_, CLONE_NEWNET) == 0;
    }
    std::string alias(const std::string &name) {
        return TestNet::ip_output(
            {"-n", names_[name], "-4", "-o", "addr", "show", "label", "eth0:1"});
    }

private:
    std::string bridge_;
    std::map<std::string, std::string> names_;
    int home_ = -1;
    bool ok_ = false;
};

constexpr int DISPLAY_PORT = 8900;

// A unit's changeover unit: the fake on the unit's changeover port (logical port 12), reporting
// status (flags, status of unit A, status of unit B) every second.
std::unique_ptr<FakePeer> changeover_unit(Unit &unit, const char *status) {
    std::filesystem::create_directories(unit.root + "/dev");
    auto aco = std::make_unique<FakePeer>(
        ZEB_FAKE_FRONTPANEL,
        std::vector<std::string>{"--mode", "aco", "--link", unit.root + "/dev/ttyXR15"},
        unit.root + "/aco.txt");
    aco->say(std::string("status ") + status);
    return aco;
}

// One unit of the pair: ID 3, fail-off, the other's address in its address file, the display.
void prepare(Unit &unit, const char *other_ip_hex) {
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "xover_default_mode=fail_off\n";
    cfgtool("write '" + unit.root + "/root/ZEBSYS/ZEB.ID' AI 'u:ID3'");
    cfgtool("write '" + unit.root + "/root/ZEBSYS/IP.ID' DI 'u:3" + other_ip_hex + "00000000'");
    const std::string address = "10.77.2.50:" + std::to_string(DISPLAY_PORT) + ",11";
    cfgtool("write '" + unit.record_path("SD.CFG") + "' SD 'u:30" + address +
            "\\x00/0010DSP1\\x0033'");
    cfgtool("write '" + unit.record_path("SC.CFG") + "' SC 'u:30" + address +
            "\\x00AC(1)PAIR\\x00FFFFFFFF'");
}

// The sources of the datagrams the listener got within ms.
std::map<std::string, int> sources(int fd, int ms) {
    std::map<std::string, int> got;
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        char buffer[2048];
        struct sockaddr_in from = {};
        socklen_t length = sizeof from;
        if (recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &length) >=
            0)
            got[inet_ntoa(from.sin_addr)]++;
    }
    return got;
}

std::string text(const std::map<std::string, int> &got) {
    std::string out;
    for (const auto &[ip, n] : got)
        out += ip + ":" + std::to_string(n) + " ";
    return out;
}

TEST(ChangeoverPair, TheSelectedUnitDrivesAndTheOtherTakesOver) {
    Segment net({{"a", "10.77.2.1/24"}, {"b", "10.77.2.2/24"}, {"l", "10.77.2.50/24"}});
    if (!net.ok())
        GTEST_SKIP() << "network namespaces are not available here";
    for (const char *host : {"a", "b"})
        ASSERT_TRUE(TestNet::ip({"-n", net.ns(host), "addr", "add", "10.77.2.100/24", "dev", "eth0",
                                 "label", "eth0:1"}));
    int listener = -1;
    ASSERT_TRUE(net.in("l", [&] {
        listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(DISPLAY_PORT);
        bind(listener, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }));
    ASSERT_GE(listener, 0);

    Unit a, b;
    prepare(a, "0a4d0202");
    prepare(b, "0a4d0201");
    // A: side A, A selected; B: side B, A selected; both ready.
    auto aco_a = changeover_unit(a, "0,0,0");
    auto aco_b = changeover_unit(b, "1,0,0");
    ASSERT_TRUE(aco_a->ready() && aco_b->ready());
    // A sends its configuration to its partner; B starts without A's tally record.
    std::ofstream(a.root + "/root/ZEBSYS/ZEBARG.TXT", std::ios::app) << "cfg_transfer=redundant\n";
    cfgtool("write '" + a.record_path("TA.CFG") + "' TA 'u:0010101PAIR::PGM\\x00'");
    auto started = Clock::now();
    ASSERT_TRUE(net.in("a", [&] { a.start(); }));
    ASSERT_TRUE(net.in("b", [&] { b.start(); }));

    // 1. A active, B backup; from 15 s on only A drives the display and owns the address.
    EXPECT_TRUE(a.wait_for("ZEB going active...(1)", 1, 60000)) << a.output();
    EXPECT_TRUE(b.wait_for("ZEB going inactive...(2)", 1, 60000)) << b.output();
    std::this_thread::sleep_until(started + std::chrono::seconds(15));
    sources(listener, 100); // what came before
    auto got = sources(listener, 5000);
    EXPECT_GT(got["10.77.2.1"], 0) << text(got) << a.output();
    EXPECT_EQ(got.count("10.77.2.2"), 0u) << text(got);
    EXPECT_NE(net.alias("a").find("10.77.2.100/24"), std::string::npos);
    EXPECT_EQ(net.alias("b"), "");

    // 2. B gets A's configuration and stores A's tally record.
    EXPECT_TRUE(b.wait_for("got xfer_done", 1, 60000)) << b.output();
    const std::string dump = "dump '" + b.record_path("TA.CFG") + "' TA";
    EXPECT_TRUE(poll_until(
        [&] { return cfgtool(dump).find("text=0010101PAIR::PGM") != std::string::npos; }, 30000))
        << cfgtool(dump) << b.output();

    // 3. A dies; B's changeover unit now selects B.
    kill(a.pid, SIGKILL);
    a.wait_exit(10000);
    got = sources(listener, 100); // all that came while B was backup
    EXPECT_EQ(got.count("10.77.2.2"), 0u) << text(got);
    aco_b->say("status 3,0,0"); // B selected
    auto written = Clock::now();
    EXPECT_TRUE(b.wait_for("ZEB going active...(1)", 1, 5000)) << b.output();
    long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - written).count();
    RecordProperty("takeover_ms", static_cast<int>(ms));
    EXPECT_TRUE(poll_until(
        [&] { return net.alias("b").find("10.77.2.100/24") != std::string::npos; }, 5000));
    got = sources(listener, 12000);
    EXPECT_GT(got["10.77.2.2"], 0) << text(got) << b.output();
    EXPECT_EQ(got.count("10.77.2.1"), 0u) << text(got);

    // 4. A again, not selected: it stays backup and gives the address up.
    aco_a->say("status 2,0,0"); // A's changeover unit selects B
    ASSERT_TRUE(net.in("a", [&] { a.start(); }));
    EXPECT_TRUE(a.wait_for("ZEB going inactive...(2)", 1, 60000)) << a.output();
    EXPECT_TRUE(poll_until([&] { return net.alias("a").empty(); }, 5000)) << net.alias("a");
    got = sources(listener, 5000);
    EXPECT_EQ(got.count("10.77.2.1"), 0u) << text(got);
    EXPECT_GT(got["10.77.2.2"], 0) << text(got);
    EXPECT_EQ(faults(a.output()), 0u) << a.output();
    EXPECT_EQ(faults(b.output()), 0u) << b.output();
    close(listener);
}

} // namespace
