// The redundant pair's surroundings on the real binary, for the pair's end-to-end tests and its
// benchmark: a segment of network namespaces on a bridge, a unit's changeover unit (the fake on
// its link), a unit prepared as a pair on air (router VID, a TSL 5.0 display), the display's
// listener keeping every message, and the states the tests wait for.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/unit.h"
#include "peers/fake_peer.h"
#include "support/netns.h"

namespace zeb_test {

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
            ports_[name] = port;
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
    // The host's port on the bridge up or down: its eth0 loses or regains its carrier.
    bool link(const std::string &name, bool up) {
        return TestNet::ip({"-n", bridge_, "link", "set", ports_[name], up ? "up" : "down"});
    }
    // Forgets the host's neighbours, and with them the datagrams its kernel holds for an
    // address still resolving: a host cut off keeps what it sends meanwhile and sends it once
    // its link is back.
    bool forget_neighbours(const std::string &name) {
        return TestNet::ip({"-n", names_[name], "neigh", "flush", "dev", "eth0"});
    }
    std::string alias(const std::string &name) {
        return TestNet::ip_output(
            {"-n", names_[name], "-4", "-o", "addr", "show", "label", "eth0:1"});
    }

private:
    std::string bridge_;
    std::map<std::string, std::string> names_, ports_;
    int home_ = -1;
    bool ok_ = false;
};

constexpr int DISPLAY_PORT = 8900;

// A unit's changeover unit: the fake on the unit's changeover port (logical port 12), reporting
// status (flags, status of unit A, status of unit B) every second.
inline std::unique_ptr<FakePeer> changeover_unit(Unit &unit, const char *status) {
    std::filesystem::create_directories(unit.root + "/dev");
    auto aco = std::make_unique<FakePeer>(
        ZEB_FAKE_FRONTPANEL,
        std::vector<std::string>{"--mode", "aco", "--link", unit.root + "/dev/ttyXR15"},
        unit.root + "/aco.txt");
    aco->say(std::string("status ") + status);
    return aco;
}

struct Packet {
    Clock::time_point at;
    std::string from;
    int index, tally;
    std::string text;
};

// Listens in the listener's namespace and keeps every message of every datagram, from before
// the first start to the end of the test.
class DisplayListener {
public:
    explicit DisplayListener(int fd) : fd_(fd), reader_([this] { run(); }) {}
    ~DisplayListener() {
        stop_ = true;
        reader_.join();
        close(fd_);
    }
    std::vector<Packet> packets() {
        std::lock_guard<std::mutex> hold(lock_);
        return packets_;
    }
    // The first packet from the unit at or after since; false when none came within ms.
    bool first_from(const std::string &from, Clock::time_point since, int ms, Packet *out) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (const Packet &p : packets())
                if (p.from == from && p.at >= since) {
                    *out = p;
                    return true;
                }
            if (Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Packet> packets_;
    std::thread reader_;

    void run() {
        while (!stop_) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            unsigned char d[2048];
            struct sockaddr_in from = {};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd_, d, sizeof d, 0, reinterpret_cast<sockaddr *>(&from), &length);
            Clock::time_point at = Clock::now();
            // PBC, version, flags, screen; then messages of index, control, length, text.
            std::lock_guard<std::mutex> hold(lock_);
            size_t pos = 6;
            while (n >= 12 && pos + 6 <= static_cast<size_t>(n)) {
                int index = d[pos] | d[pos + 1] << 8, control = d[pos + 2] | d[pos + 3] << 8;
                size_t text_length = d[pos + 4] | d[pos + 5] << 8;
                std::string text(reinterpret_cast<char *>(d) + pos + 6,
                                 std::min(text_length, static_cast<size_t>(n) - pos - 6));
                while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
                    text.pop_back();
                packets_.push_back({at, inet_ntoa(from.sin_addr), index, (control >> 2) & 3, text});
                pos += 6 + text_length;
            }
        }
    }
};

// The wrong ones among packets: any that does not show the true state (red text "VID::CAM7").
inline std::string wrong_packets(const std::vector<Packet> &packets, Clock::time_point start) {
    std::string wrong;
    for (const Packet &p : packets)
        if (p.index != 1 || p.tally != 1 || p.text != "VID::CAM7")
            wrong +=
                " [" +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(p.at - start).count()) +
                " ms " + p.from + " index " + std::to_string(p.index) + " tally " +
                std::to_string(p.tally) + " '" + p.text + "']";
    return wrong;
}

// Packets from the unit within [from, to).
inline size_t packets_between(const std::vector<Packet> &packets, const std::string &unit,
                              Clock::time_point from, Clock::time_point to) {
    size_t n = 0;
    for (const Packet &p : packets)
        n += p.from == unit && p.at >= from && p.at < to;
    return n;
}

inline long ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// One unit of the pair as a real pair is set up: ID 3 in fail-off mode with the network check
// of eth0 on, the partner in its address file, the router VID read over TCP, and a TSL 5.0
// display red while CAM7 is on VID::MON1 with the source as its text. With a second router's
// port, VID2 at 10.77.5.51 is read too, the display's text is the source of VID2::MON2, and a
// second display (index 2) reads VID alone, its text the source of VID::MON1. The
// unit starts through "ip netns exec", so that it sees its own namespace's interfaces in /sys.
inline void prepare_on_air(Unit &unit, const std::string &ns, const char *other_ip_hex,
                           int router_port, int router2_port = 0) {
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT")
        << "xover_default_mode=fail_off\nnet_check2=on\n";
    cfgtool("write '" + unit.root + "/root/ZEBSYS/ZEB.ID' AI 'u:ID3'");
    cfgtool("write '" + unit.root + "/root/ZEBSYS/IP.ID' DI 'u:3" + other_ip_hex + "00000000'");
    // Router VID of unit 3, port 0, at 10.77.5.50, no backup, model 81, 16 x 16 (VID2 the same
    // at 10.77.5.51).
    std::string dr = "'u:30"
                     "0a4d0532"
                     "00000000"
                     "51"
                     "010"
                     "010"
                     "VID\\x00:" +
                     std::to_string(router_port) + "\\x00'";
    std::string ri = "'u:VID\\x00CAM7\\x00007[0]\\x00' 'u:VID\\x00CAM9\\x00009[0]\\x00'";
    std::string ro = "'u:VID\\x00MON1\\x00005[0]\\x0010'";
    std::string text = "XPT(VID::MON1)";
    if (router2_port) {
        dr += " 'u:300a4d05330000000051010010VID2\\x00:" + std::to_string(router2_port) + "\\x00'";
        ri += " 'u:VID2\\x00CAM7\\x00007[0]\\x00'";
        ro += " 'u:VID2\\x00MON2\\x00005[0]\\x0010'";
        text = "XPT(VID2::MON2)";
    }
    cfgtool("write '" + unit.record_path("DR.CFG") + "' DR " + dr);
    cfgtool("write '" + unit.record_path("RI.CFG") + "' RI " + ri);
    cfgtool("write '" + unit.record_path("RO.CFG") + "' RO " + ro);
    const std::string address = "10.77.5.50:" + std::to_string(DISPLAY_PORT) + ",11";
    std::string sd = "'u:30" + address + "\\x00/0010DSP1\\x0033'";
    std::string sc = "'u:30" + address + "\\x00IF(EQ(XPT(VID::MON1),VID::CAM7),AC(1),AC(2))" +
                     text + "\\x00FFFFFFFF'";
    if (router2_port) {
        const std::string second = "10.77.5.50:" + std::to_string(DISPLAY_PORT) + ",21";
        sd += " 'u:30" + second + "\\x00/0010DSP1::2\\x0033'";
        sc += " 'u:30" + second +
              "\\x00IF(EQ(XPT(VID::MON1),VID::CAM7),AC(1),AC(2))XPT(VID::MON1)\\x00FFFFFFFF'";
    }
    cfgtool("write '" + unit.record_path("SD.CFG") + "' SD " + sd);
    cfgtool("write '" + unit.record_path("SC.CFG") + "' SC " + sc);
    std::filesystem::create_directories(unit.root + "/bin");
    const std::string wrapper = unit.root + "/bin/on-air";
    std::ofstream(wrapper) << "#!/bin/sh\nexec ip netns exec " << ns << " " << ZEB_BINARY
                           << " \"$@\"\n";
    chmod(wrapper.c_str(), 0755);
    unit.binary = wrapper;
}

// Whether the standby unit's display port has ended its start-up (its countdown) as a standby,
// sending nothing: a takeover then costs no countdown.
inline bool display_port_settled(const Unit &unit) {
    std::string out = unit.output();
    size_t decided = out.find("ZEB going inactive...(2)");
    if (decided == std::string::npos)
        return false;
    return out.find("koqtsl5u_ startup done, standby", decided) != std::string::npos;
}

// The last ready report the unit sent its changeover unit ("P.b" with bit 8 for not ready),
// -1 before the first.
inline int last_ready_report(FakePeer &aco) {
    aco.mark(); // read what came
    static const std::regex report("P\\.b\\.([0-9]+)");
    int last = -1;
    for (auto it = std::sregex_iterator(aco.seen.begin(), aco.seen.end(), report);
         it != std::sregex_iterator(); ++it)
        last = std::stoi((*it)[1]);
    return last;
}

} // namespace zeb_test
