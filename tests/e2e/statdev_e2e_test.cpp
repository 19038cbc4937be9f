// Status devices in the unit: from the configured "SD", "SC" and "CS" records to a display
// driver's change post, on the unit with a recording driver on the TSL serial row (the driver
// writes each set-up, evaluation request, change post and direct text as a line of
// recording.txt in the root); and TSL 5.0 displays configured through the console port while a
// fake SW-P-08 router changes its crosspoints, on the unit itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "peers/fake_swp08.h"
#include "support/udp_peer.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::string STARTUP_DONE = "cfgbuf_startup done";
const std::string RECORDING = "/recording.txt";

// This unit's displays: TSL (type "L") on port 1, CAM5 at "0051" and CAM9 at "1271" (a serial
// number too high for TSL), CAM5 with a colour token and a line, and one named clock; clock.dat
// with frame advance on.
void configure(const Unit &unit) {
    cfgtool("write '" + unit.record_path("SD.CFG") +
            "' SD 'u:110051\\x00L0010CAM5\\x0000' 'u:111271\\x00L0010CAM9\\x0000'");
    cfgtool("write '" + unit.record_path("SC.CFG") +
            "' SC 'u:110051\\x00AC(xG)LIN(1)CAM 5\\x00FFFFFFFF'");
    cfgtool("write '" + unit.record_path("CS.CFG") + "' CS 'u:CLK1\\x00100002400000000\\x00\\x00'");
    std::ofstream(unit.root + "/root/ZEBSYS/clock.dat", std::ios::binary)
        << std::string("\0\0\0\0\0\0\0\0\1\0\0\0", 12);
}

void stop(Unit &unit) {
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

} // namespace

TEST(StatdevUnit, AConfiguredDisplayIsSetUpAndShowsItsEvaluatedText) {
    Unit unit;
    unit.binary = ZEB_RECORDING_BINARY;
    configure(unit);
    unit.start({"console1_enable=off"}); // the display on port 1: no serial console there
    ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
    const std::string post = "post CAM5.1 5 AC(1)LIN(1)CAM 5";
    ASSERT_TRUE(unit.wait_for(post, 1, UNIT_STATE_MS, RECORDING))
        << unit.output(RECORDING) << unit.output();
    std::string recorded = unit.output(RECORDING);
    size_t cam5 = recorded.find("setup CAM5.1 port 1 first\n");
    size_t cam9 = recorded.find("setup CAM9.1 port 1\n");
    EXPECT_NE(cam5, std::string::npos) << recorded;
    EXPECT_NE(cam9, std::string::npos) << recorded;
    EXPECT_LT(cam5, recorded.find(post)) << recorded;

    std::string out = unit.output();
    EXPECT_EQ(count(out, "TSL/TDC koq serial# too high"), 1u) << out;
    // Log lines carry their prefix after the newline.
    EXPECT_EQ(count(out, "Clock frame advance is ON"), 1u) << out;
    // The start-up rows, buffer step and record handlers of the status devices are their own.
    for (const char *standin :
         {"stand-in statdev_init", "stand-in clock_init", "stand-in statdev_intensity_init",
          "stand-in statdev_create", "stand-in sdvtext_create", "stand-in clock_create"})
        EXPECT_EQ(count(out, standin), 0u) << standin;
    EXPECT_EQ(count(out, "FATAL"), 0u) << out;
    stop(unit);

    // With the type switched off nothing reaches the driver and the records stay as they were.
    const std::string sd = file_bytes(unit.record_path("SD.CFG"));
    std::filesystem::remove(unit.root + RECORDING);
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "statdev_disable=TSL\n";
    unit.start();
    ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(unit.output(RECORDING), "");
    EXPECT_EQ(file_bytes(unit.record_path("SD.CFG")), sd);
    stop(unit);
}

// ---- Displays deleted and made again on a running unit ----

namespace {

// The router "VID" on the fake's port with 16 inputs (CAM1-CAM16) and 16 outputs (MON1-MON16).
std::vector<std::string> router_records(int router_port) {
    std::vector<std::string> r = {swp08_router_record("VID", router_port)};
    for (int n = 1; n <= 16; n++) {
        char number[16];
        snprintf(number, sizeof number, "%03d", n);
        r.push_back("RIVID\0CAM"s + std::to_string(n) + "\0"s + number + "[0]\0"s);
        r.push_back("ROVID\0MON"s + std::to_string(n) + "\0"s + number + "[0]\0"s + "10");
    }
    return r;
}

// A TSL 5.0 display STUDIO::<name> at index on the listener's port: its SD record (size 00
// deletes it) and its SC record with the expression.
std::string tsl5_address(int listener_port, int index) {
    return "127.0.0.1:" + std::to_string(listener_port) + "," + std::to_string(index) + "1";
}
std::string sd_tsl5(int listener_port, int index, const std::string &name, bool remove = false) {
    return "SD10" + tsl5_address(listener_port, index) + "\0/00"s + (remove ? "00" : "10") +
           "STUDIO::" + name + "\0"s + "33";
}
std::string sc_tsl5(int listener_port, int index, const std::string &expression) {
    return "SC10" + tsl5_address(listener_port, index) + "\0"s + expression + "\0FFFFFFFF"s;
}

// What the displays of a TSL 5.0 listener last showed, by index; read on a thread of its own
// so that the socket never fills while the test is busy elsewhere.
class Displays {
public:
    explicit Displays(const Peer &listener) : fd_(listener.fd) {
        reader_ = std::thread([this] {
            while (!stop_) {
                std::string packet = take(fd_, 50);
                // PBC, VER, FLAGS, SCREEN, then INDEX, CONTROL, LENGTH and the text.
                if (packet.size() < 12 || packet == "<none>")
                    continue;
                int index = static_cast<unsigned char>(packet[6]) |
                            static_cast<unsigned char>(packet[7]) << 8;
                size_t length = static_cast<unsigned char>(packet[10]) |
                                static_cast<unsigned char>(packet[11]) << 8;
                std::lock_guard<std::mutex> hold(m_);
                shown_[index] = packet.substr(12, length);
                packets_++;
            }
        });
    }
    ~Displays() {
        stop_ = true;
        reader_.join();
    }
    std::string shown(int index) {
        std::lock_guard<std::mutex> hold(m_);
        auto at = shown_.find(index);
        return at == shown_.end() ? "" : at->second;
    }
    bool seen(int index) {
        std::lock_guard<std::mutex> hold(m_);
        return shown_.count(index) != 0;
    }
    size_t packets() {
        std::lock_guard<std::mutex> hold(m_);
        return packets_;
    }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::map<int, std::string> shown_;
    size_t packets_ = 0;
    std::thread reader_;
};

} // namespace

// Displays deleted and made again while their port task evaluates them and the router changes
// a crosspoint every 10 ms: the unit keeps running, every display shows its output's source
// once the changes stop, and a stop signal ends it cleanly.
TEST(StatdevUnit, DisplaysRemadeWhileTheRouterChangesNeverStopTheUnit) {
    constexpr int DISPLAYS = 4, KEEPER = 9;
    const char *env = getenv("ZEB_STRESS_CYCLES");
    const int cycles = env ? std::max(1, atoi(env)) : 400;
    Unit unit;
    FakeSwp08 fake(ZEB_FAKE_SWP08, {"1=1,2=2,3=3,4=4"}, unit.root + "/fake.txt");
    ASSERT_GT(fake.port, 0) << fake.seen;
    Peer listener;
    ASSERT_GE(listener.fd, 0);
    Displays displays(listener);

    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    for (const std::string &r : router_records(fake.port))
        ASSERT_TRUE(console.send(r));
    // The keeper holds the port (and its task) for the whole test.
    ASSERT_TRUE(console.send(sd_tsl5(listener.port, KEEPER, "KEEP")));
    ASSERT_TRUE(console.send(sc_tsl5(listener.port, KEEPER, "KEEP")));
    auto make = [&](int d) {
        return console.send(sd_tsl5(listener.port, d, "D" + std::to_string(d))) &&
               console.send(
                   sc_tsl5(listener.port, d, "XPT(VID::MON" + std::to_string(d) + ")"));
    };
    for (int d = 1; d <= DISPLAYS; d++)
        ASSERT_TRUE(make(d));
    // The port task runs its rounds once it has sent the displays it found at its start.
    ASSERT_TRUE(poll_until([&] { return displays.shown(KEEPER) == "KEEP"; }, 3 * UNIT_STATE_MS))
        << unit.output();

    // The changes keep to sources 1-10, so that the settled sources 11-14 below stand nowhere
    // on the way: a display that shows its settled source has taken the last change, not one
    // of the stream that happened to match it.
    std::atomic<bool> stop{false};
    std::thread router([&] {
        unsigned step = 0;
        while (!stop) {
            int d = static_cast<int>(step % DISPLAYS) + 1;
            fake.say("set " + std::to_string(d) + " " + std::to_string((step * 7) % 10 + 1));
            step++;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int cycle = 0; cycle < cycles && unit.running(); cycle++) {
        int d = cycle % DISPLAYS + 1;
        EXPECT_TRUE(console.send(sd_tsl5(listener.port, d, "D" + std::to_string(d), true)));
        EXPECT_TRUE(make(d));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    router.join();
    ASSERT_TRUE(unit.running()) << unit.output();

    // Settled: each display shows the source its output has now.
    for (int d = 1; d <= DISPLAYS; d++)
        fake.say("set " + std::to_string(d) + " " + std::to_string(d + 10));
    for (int d = 1; d <= DISPLAYS; d++) {
        const std::string want = "VID::CAM" + std::to_string(d + 10);
        EXPECT_TRUE(poll_until([&] { return displays.shown(d) == want; }, UNIT_STATE_MS))
            << "display " << d << " shows \"" << displays.shown(d) << "\"";
    }
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << unit.output();
}

namespace {

// The texts of the used records of a record file, one per line.
std::string used_records(const Unit &unit, const std::string &code) {
    std::string dump = cfgtool("dump '" + unit.record_path(code + ".CFG") + "' " + code);
    std::string used;
    size_t at = 0;
    while (at < dump.size()) {
        size_t end = dump.find('\n', at);
        std::string line = dump.substr(at, end == std::string::npos ? end : end - at);
        if (line.find(" used ") != std::string::npos)
            used += line + "\n";
        at = end == std::string::npos ? dump.size() : end + 1;
    }
    return used;
}

} // namespace

// A display deleted by a record that names another device, and a display moved to another
// index by its name, leave nothing stored that a restart would bring back: the deleted display
// stays gone, the old index is free at once for another display, and that one does not take the
// moved display's text at the next start.
TEST(StatdevUnit, DeletedAndMovedDisplaysStayAsTheyWereLeftAfterARestart) {
    Unit unit;
    Peer listener;
    ASSERT_GE(listener.fd, 0);
    const int port = listener.port;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    {
        ConsoleClient console;
        ASSERT_TRUE(console.ok());
        for (const std::string &r :
             {sd_tsl5(port, 1, "A"), sc_tsl5(port, 1, "AAA"), sd_tsl5(port, 2, "B"),
              sc_tsl5(port, 2, "BBB"), sd_tsl5(port, 1, "OTHER", true), sd_tsl5(port, 3, "B"),
              sd_tsl5(port, 2, "C")})
            ASSERT_TRUE(console.send(r));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Once stored: B's record at its new index and C's, nothing of A, no text at index 2.
    auto settled = [&] {
        std::string sd = used_records(unit, "SD"), sc = used_records(unit, "SC");
        return count(sd, "STUDIO::") == 2 && count(sd, ":" + std::to_string(port) + ",31") == 1 &&
               count(sd, "STUDIO::C") == 1 && count(sc, "AAA") == 0 && count(sc, "BBB") == 0;
    };
    EXPECT_TRUE(poll_until(settled, UNIT_STATE_MS))
        << used_records(unit, "SD") << used_records(unit, "SC") << unit.output();
    EXPECT_EQ(count(unit.output(), "in use by another device"), 0u) << unit.output();
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);

    // Started again: the port sends B (index 3) and C (index 2, with no text) at its start.
    Displays displays(listener);
    unit.start();
    EXPECT_TRUE(poll_until([&] { return displays.seen(2) && displays.seen(3); }, 3 * UNIT_STATE_MS))
        << unit.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(displays.seen(1)) << displays.shown(1);
    EXPECT_EQ(displays.shown(2), "");
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
