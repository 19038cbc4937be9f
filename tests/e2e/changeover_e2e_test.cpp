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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/pair_env.h"
#include "peers/console_client.h"
#include "support/pty.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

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

// ---- A pair on air: every display packet from the first second of each start ----

// One TSL 5.0 display message as the listener got it: when, from which unit, its index, its
// text tally (bits 2-3 of the control word: 1 red, 2 green) and its text.
// A/B pair on air: two units of ID 3 in their own namespaces on one segment, each with its
// changeover unit (a fake on its link), sharing the virtual address, reading one SW-P-08
// router and driving one TSL 5.0 display whose every packet the listener keeps from before the
// first start. At the pair start, at a restart of the standby, at a SIGKILL of the active unit
// with the changeover unit selecting the other a second later, at a restart of the killed one
// unselected, and when the active unit's link drops with the network check on (it reports not
// ready and the changeover unit selects the other), no packet ever shows a state other than the
// true one, only the active unit sends, and each takeover's first packet comes within 20 s of
// the selection (measured 2.6-2.9 s): the standby's display port has ended its start-up before.
TEST(ChangeoverPair, NoWrongOrBlankTallyAtStartTakeoverOrLinkLoss) {
    Segment net({{"a", "10.77.5.1/24"}, {"b", "10.77.5.2/24"}, {"l", "10.77.5.50/24"}});
    if (!net.ok())
        GTEST_SKIP() << "network namespaces are not available here";
    for (const char *host : {"a", "b"})
        ASSERT_TRUE(TestNet::ip({"-n", net.ns(host), "addr", "add", "10.77.5.100/24", "dev", "eth0",
                                 "label", "eth0:1"}));
    int fd = -1;
    std::unique_ptr<FakePeer> router;
    Unit a, b;
    ASSERT_TRUE(net.in("l", [&] {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(DISPLAY_PORT);
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        router = std::make_unique<FakePeer>(
            ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7", "--bind=10.77.5.50"},
            a.root + "/router.txt");
    }));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(router->ready()) << router->seen;
    DisplayListener display(fd);
    prepare_on_air(a, net.ns("a"), "0a4d0502", router->port);
    prepare_on_air(b, net.ns("b"), "0a4d0501", router->port);
    auto aco_a = changeover_unit(a, "0,0,0"); // side A, A selected
    auto aco_b = changeover_unit(b, "1,0,0"); // side B, A selected
    ASSERT_TRUE(aco_a->ready() && aco_b->ready());
    const std::string A = "10.77.5.1", B = "10.77.5.2";
    Packet first;

    // 1. Pair start: A drives the display from its first packet on; B never sends.
    auto t0 = Clock::now();
    ASSERT_TRUE(net.in("a", [&] { a.start(); }));
    ASSERT_TRUE(net.in("b", [&] { b.start(); }));
    ASSERT_TRUE(a.wait_for("ZEB going active...(1)", 1, 60000)) << a.output();
    ASSERT_TRUE(b.wait_for("ZEB going inactive...(2)", 1, 60000)) << b.output();
    ASSERT_TRUE(display.first_from(A, t0, 60000, &first)) << a.output();
    RecordProperty("pair_start_first_packet_ms", static_cast<int>(ms_between(t0, first.at)));
    ASSERT_TRUE(poll_until([&] { return display_port_settled(b); }, 60000)) << b.output();

    // 2. B restarted, still not selected: silent from its first second on.
    kill(b.pid, SIGKILL);
    b.wait_exit(10000);
    // The machine's own network set-up gives the alias back at a restart; the unit learns the
    // virtual address from it and takes it down again as standby.
    TestNet::ip(
        {"-n", net.ns("b"), "addr", "add", "10.77.5.100/24", "dev", "eth0", "label", "eth0:1"});
    ASSERT_TRUE(net.in("b", [&] { b.start(); }));
    ASSERT_TRUE(b.wait_for("ZEB going inactive...(2)", 1, 60000)) << b.output();
    ASSERT_TRUE(poll_until([&] { return display_port_settled(b); }, 60000)) << b.output();

    // 3. A killed; its changeover unit selects B a second later.
    auto killed = Clock::now();
    kill(a.pid, SIGKILL);
    a.wait_exit(10000);
    std::this_thread::sleep_until(killed + std::chrono::seconds(1));
    auto selected_b = Clock::now();
    aco_b->say("status 3,0,0"); // side B, B selected
    ASSERT_TRUE(b.wait_for("ZEB going active...(1)", 1, 30000)) << b.output();
    ASSERT_TRUE(display.first_from(B, selected_b, 30000, &first)) << b.output();
    long takeover_ms = ms_between(selected_b, first.at);
    RecordProperty("takeover_after_kill_ms", static_cast<int>(takeover_ms));
    EXPECT_LT(takeover_ms, 20000) << b.output();

    // 4. A again, not selected: silent from its first second on.
    aco_a->say("status 2,0,0"); // side A, B selected
    TestNet::ip(
        {"-n", net.ns("a"), "addr", "add", "10.77.5.100/24", "dev", "eth0", "label", "eth0:1"});
    ASSERT_TRUE(net.in("a", [&] { a.start(); }));
    ASSERT_TRUE(a.wait_for("ZEB going inactive...(2)", 1, 60000)) << a.output();
    ASSERT_TRUE(poll_until([&] { return display_port_settled(a); }, 60000)) << a.output();

    // 5. B's link drops: the network check makes it report not ready, and the changeover unit
    // selects A. B, backup when its link is back, stays silent.
    EXPECT_TRUE(poll_until(
        [&] { return net.alias("b").find("10.77.5.100/24") != std::string::npos; }, 5000))
        << net.alias("b") << b.output();
    EXPECT_TRUE(poll_until(
        [&] {
            int report = last_ready_report(*aco_b);
            return report >= 0 && !(report & 8);
        },
        30000))
        << "B never reported ready " << aco_b->seen;
    size_t b_backups = count(b.output(), "ZEB going inactive...(2)");
    auto dropped = Clock::now();
    ASSERT_TRUE(net.link("b", false));
    EXPECT_TRUE(poll_until(
        [&] {
            int report = last_ready_report(*aco_b);
            return report >= 0 && (report & 8);
        },
        30000))
        << aco_b->seen;
    auto selected_a = Clock::now();
    RecordProperty("not_ready_after_link_drop_ms",
                   static_cast<int>(ms_between(dropped, selected_a)));
    aco_a->say("status 0,0,0");
    aco_b->say("status 1,0,0");
    ASSERT_TRUE(a.wait_for("ZEB going active...(1)", 1, 30000)) << a.output();
    ASSERT_TRUE(display.first_from(A, selected_a, 30000, &first)) << a.output();
    long link_takeover_ms = ms_between(selected_a, first.at);
    RecordProperty("takeover_after_link_drop_ms", static_cast<int>(link_takeover_ms));
    EXPECT_LT(link_takeover_ms, 20000) << a.output();
    ASSERT_TRUE(b.wait_for("ZEB going inactive...(2)", b_backups + 1, 30000)) << b.output();
    auto b_backup = Clock::now();
    // B's kernel keeps what B sent while still active and cut off, waiting for the display's
    // address to resolve, and would send it once the link is back: forgotten here, so that what
    // arrives from B from now on is what it sent as a standby.
    ASSERT_TRUE(net.forget_neighbours("b"));
    ASSERT_TRUE(net.link("b", true));
    // The address moved with the takeover; B, standby, holds it no more.
    EXPECT_TRUE(poll_until(
        [&] { return net.alias("a").find("10.77.5.100/24") != std::string::npos; }, 5000));
    EXPECT_EQ(net.alias("b"), "");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    auto end = Clock::now();

    std::vector<Packet> all = display.packets();
    EXPECT_EQ(wrong_packets(all, t0), "") << b.output();
    EXPECT_EQ(packets_between(all, B, t0, selected_b), 0u) << "B sent while standby";
    EXPECT_EQ(packets_between(all, A, killed + std::chrono::milliseconds(100), selected_a), 0u)
        << "A sent while dead or standby";
    EXPECT_EQ(packets_between(all, B, b_backup, end), 0u) << "B sent after its link came back";
    EXPECT_GT(packets_between(all, A, selected_a, end), 0u);
    for (Unit *unit : {&a, &b}) {
        EXPECT_EQ(faults(unit->output()), 0u) << unit->output();
        std::string out = unit->output();
        EXPECT_EQ(count(out, "SOFTWARE") - count(out, "SOFTWARE: FtpStartServer"), 0u) << out;
    }
}

// The takeovers of a pair on fresh roots, a row a way for the active unit to fail: each row's
// first takeover is the first after a first start. A starts selected; once B's display port has
// ended its start-up as a standby, A fails and its changeover unit selects B a second later (in
// a row with a change, the router switches MON1 to CAM9 a second after that). Every packet
// shows a state the router held, never one older than a packet before it; B sends nothing
// before its selection, A nothing after its failure (a frozen one nothing after its thaw
// either: it knows its status is not fresh), and the virtual address moves to B, also when B
// started without its alias. A router that does not answer B (stalled, refusing, late, or the
// second of two) costs at most the read wait: B drives from what its partner sent, or waits for
// the router. A row that brings A back restarts it unselected and takes over the other way. The
// times are recorded; only a generous bound is asserted.
constexpr int LINK_DOWN = 0;   // A's network link drops: it reports not ready
constexpr int ACO_SILENT = -1; // A's changeover unit stops sending to it, still hearing it
constexpr int FLAP = -2;       // A stays up; the selection goes to B, A, B at 1.5 s and 0.3 s

struct RoadRow {
    const char *name;
    int signal;   // what A gets, or LINK_DOWN, ACO_SILENT or FLAP
    bool change;  // the router switches after the selection
    bool thaw;    // A is thawed 14 s after it was stopped
    bool b_alias; // B starts with the virtual address on its alias, as the machine's set-up does
    // The router's verb for B's address from the start ("stall", "refuse", "late"), on VID2
    // where there are two routers; lifted 8 s after the selection but for "late".
    const char *router = nullptr;
    bool two_routers = false;
    bool transfer = false; // cfg_transfer=redundant and remote administration on both
    bool cut = false;      // the units cut from each other 6 s before A fails
    bool back = false;     // A back unselected, then B killed and A selected
    // The silent router's display (index 1) waits for it, the other router's (index 2) is
    // driven after the read wait.
    bool held = false;
};

const RoadRow road_rows[] = {
    {"Kill", SIGKILL, false, false, true, nullptr, false, false, false, true},
    {"Term", SIGTERM, false, false, true},
    {"KillThenAChange", SIGKILL, true, false, true},
    {"StopChangeThaw", SIGSTOP, true, true, true},
    {"LinkDown", LINK_DOWN, false, false, true},
    {"SilentChangeoverLink", ACO_SILENT, false, false, true},
    {"StandbyWithoutItsAlias", SIGKILL, false, false, false},
    {"RouterStalled", SIGKILL, false, false, true, "stall"},
    {"RouterRefusing", SIGKILL, false, false, true, "refuse"},
    {"RouterLate", SIGKILL, false, false, true, "late"},
    {"TwoRoutersOneSilent", SIGKILL, false, false, true, "stall", true},
    {"TwoRoutersOneSilentUnitsCut", SIGKILL, false, false, true, "stall", true, false, true, false,
     true},
    {"TransferBothWays", SIGKILL, false, false, true, nullptr, false, true, false, true},
    {"FlappingSelection", FLAP, false, false, true},
    {"CutFromEachOther", SIGKILL, false, false, true, nullptr, false, false, true},
};

// Rows print as their names.
void PrintTo(const RoadRow &row, std::ostream *os) {
    *os << row.name;
}

// The texts of the used records of every record file in the like unit's configuration folder
// and of its web accounts (NP.ID, in the system folder), each file's sorted, as cfgtool dumps
// them; the changeover's saved state (PD) is each unit's own.
std::string records_of(const Unit &unit, const Unit &like) {
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(like.root + "/home/ZEBROOT")) {
        std::string file = entry.path().filename().string();
        size_t dot = file.rfind('.');
        std::string ext = dot == std::string::npos ? "" : file.substr(dot);
        if (ext == ".CFG" && file != "PD.CFG")
            files.push_back(file);
    }
    std::sort(files.begin(), files.end());
    files.push_back("NP.ID");
    std::string all;
    for (const std::string &file : files) {
        std::string code = file.substr(0, file.rfind('.'));
        std::string path =
            file == "NP.ID" ? unit.root + "/root/ZEBSYS/NP.ID" : unit.record_path(file);
        std::stringstream dump(cfgtool("dump '" + path + "' " + code));
        std::vector<std::string> texts;
        std::string line;
        while (std::getline(dump, line)) {
            size_t text = line.find(" text="), pad = line.rfind(" pad=");
            if (line.find(" used ") != std::string::npos && text != std::string::npos)
                texts.push_back(line.substr(text + 1, pad == std::string::npos || pad < text
                                                          ? std::string::npos
                                                          : pad - text - 1));
        }
        std::sort(texts.begin(), texts.end());
        all += file + ":\n";
        for (const std::string &t : texts)
            all += "  " + t + "\n";
    }
    return all;
}

class ChangeoverRoad : public ::testing::TestWithParam<RoadRow> {};

TEST_P(ChangeoverRoad, TheFirstTakeoverAfterAFreshStartShowsOnlyStatesTheRouterHeld) {
    const RoadRow &row = GetParam();
    Segment net({{"a", "10.77.5.1/24"}, {"b", "10.77.5.2/24"}, {"l", "10.77.5.50/24"}});
    if (!net.ok())
        GTEST_SKIP() << "network namespaces are not available here";
    for (const char *host : {"a", "b"}) {
        if (*host == 'a' || row.b_alias) {
            ASSERT_TRUE(TestNet::ip({"-n", net.ns(host), "addr", "add", "10.77.5.100/24", "dev",
                                     "eth0", "label", "eth0:1"}));
        }
    }
    ASSERT_TRUE(TestNet::ip({"-n", net.ns("l"), "addr", "add", "10.77.5.51/24", "dev", "eth0"}));
    int fd = -1;
    std::unique_ptr<FakePeer> router, router2;
    Unit a, b;
    ASSERT_TRUE(net.in("l", [&] {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(DISPLAY_PORT);
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        router = std::make_unique<FakePeer>(
            ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7", "--bind=10.77.5.50"},
            a.root + "/router.txt");
        if (row.two_routers)
            router2 = std::make_unique<FakePeer>(
                ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7", "--bind=10.77.5.51"},
                a.root + "/router2.txt");
    }));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(router->ready()) << router->seen;
    ASSERT_TRUE(!router2 || router2->ready());
    FakePeer &silent = router2 ? *router2 : *router;
    if (row.router) {
        silent.say(std::string(row.router) + " 10.77.5.2 " +
                   (strcmp(row.router, "late") == 0 ? "500" : "on"));
    }
    DisplayListener display(fd);
    int port2 = router2 ? router2->port : 0;
    prepare_on_air(a, net.ns("a"), "0a4d0502", router->port, port2);
    prepare_on_air(b, net.ns("b"), "0a4d0501", router->port, port2);
    const std::string truth = row.two_routers ? "VID2::CAM7" : "VID::CAM7";
    PtyPair console; // A's serial configuration console (logical port 1)
    if (row.transfer) {
        for (Unit *unit : {&a, &b})
            std::ofstream(unit->root + "/root/ZEBSYS/ZEBARG.TXT", std::ios::app)
                << "cfg_transfer=redundant\nzebnet_remote_admin=on\n";
        ASSERT_TRUE(console.open_at(a.root, "/dev/ttyXR10"));
    }
    if (!row.b_alias) {
        // The interfaces file B wrote when its network was set, alias and all.
        std::filesystem::create_directories(b.root + "/etc/network");
        std::ofstream(b.root + "/etc/network/interfaces.new")
            << "auto lo\niface lo inet loopback\nauto eth0\niface eth0 inet static\n"
               "\taddress 10.77.5.2\n\tnetmask 255.255.255.0\nauto eth0:1\niface eth0:1 inet "
               "static\n\taddress 10.77.5.100\n\tnetmask 255.255.255.0\n";
    }
    auto aco_a = changeover_unit(a, "0,0,0"); // side A, A selected
    auto aco_b = changeover_unit(b, "1,0,0"); // side B, A selected
    ASSERT_TRUE(aco_a->ready() && aco_b->ready());
    const std::string A = "10.77.5.1", B = "10.77.5.2";
    Packet first;

    auto t0 = Clock::now();
    ASSERT_TRUE(net.in("a", [&] { a.start(); }));
    ASSERT_TRUE(net.in("b", [&] { b.start(); }));
    ASSERT_TRUE(a.wait_for("ZEB going active...(1)", 1, 60000)) << a.output();
    ASSERT_TRUE(display.first_from(A, t0, 60000, &first)) << a.output();
    // A state, not a time: B's display port ends its start-up before the selection.
    ASSERT_TRUE(poll_until([&] { return display_port_settled(b); }, 60000)) << b.output();
    if (row.transfer) {
        // A's records, sent to B at the pair's start, stored as A keeps them.
        ASSERT_TRUE(b.wait_for("got xfer_done", 1, 90000)) << b.output();
        EXPECT_TRUE(poll_until([&] { return records_of(b, a) == records_of(a, a); }, 30000))
            << records_of(a, a) << "B:\n"
            << records_of(b, a);
        // An account typed at A's console, its access bytes outside printable text (one of them
        // the link's ETX), passed on to B and stored there as A stores it.
        const std::string account = "NPuser_5"s + '\0' + "np5" + '\0' + "Np-pass1" + '\0' + "1" +
                                    '\0' + "222222" + '\0' + "222222" + '\0' + "000000" + '\0' +
                                    std::string(17, '\xff') + '\x03' + "\x06\x06" + '\0';
        const std::string frame = zeb_test::console::frame(account);
        char ack[8];
        snprintf(ack, sizeof ack, "@%04x", zeb_test::console::frame_crc(frame));
        ASSERT_TRUE(console.write(frame));
        std::string stream;
        EXPECT_TRUE(poll_until(
            [&] {
                stream += console.read(1, 50);
                return stream.find(ack) != std::string::npos;
            },
            30000))
            << a.output();
        EXPECT_TRUE(poll_until(
            [&] {
                std::string b_records = records_of(b, a);
                return b_records.find("np5") != std::string::npos && b_records == records_of(a, a);
            },
            30000))
            << records_of(a, a) << "B:\n"
            << records_of(b, a);
        // B's link down until A gives its link to B up, then up: A transfers again.
        auto link_lost = [&] {
            std::string out = a.output();
            return count(out, "0a4d0502: timeout on reply request") +
                   count(out, "0a4d0502: txfail") + count(out, "0a4d0502: rxtask rxerror");
        };
        size_t lost = link_lost(), transfers = count(b.output(), "got xfer_done");
        ASSERT_TRUE(net.link("b", false));
        EXPECT_TRUE(poll_until([&] { return link_lost() > lost; }, 60000)) << a.output();
        ASSERT_TRUE(net.link("b", true));
        ASSERT_TRUE(b.wait_for("got xfer_done", transfers + 1, 90000)) << b.output();
        EXPECT_TRUE(poll_until([&] { return records_of(b, a) == records_of(a, a); }, 30000))
            << records_of(a, a) << "B:\n"
            << records_of(b, a);
        // B reports itself ready again before A fails.
        EXPECT_TRUE(poll_until(
            [&] {
                int report = last_ready_report(*aco_b);
                return report >= 0 && !(report & 8);
            },
            60000))
            << aco_b->seen;
    }

    if (!row.b_alias) {
        EXPECT_EQ(net.alias("b"), ""); // B knows the virtual address from its file alone
    }
    if (row.cut) {
        // Neither unit reaches the other from here on; both still reach the router and display.
        ASSERT_TRUE(TestNet::ip({"-n", net.ns("a"), "route", "add", "prohibit", B + "/32"}));
        ASSERT_TRUE(TestNet::ip({"-n", net.ns("b"), "route", "add", "prohibit", A + "/32"}));
        std::this_thread::sleep_for(std::chrono::seconds(6));
    }
    auto failed = Clock::now();
    Clock::time_point a_stopped = failed + std::chrono::milliseconds(100);
    auto ready_report = [&](bool ready) {
        return poll_until(
            [&] {
                int report = last_ready_report(*aco_a);
                return report >= 0 && !(report & 8) == ready;
            },
            60000);
    };
    if (row.signal == ACO_SILENT) {
        EXPECT_TRUE(ready_report(true)) << aco_a->seen;
        aco_a->say("silent on");
        // After the 30 s without an answer A goes backup and, still heard, reports not ready.
        EXPECT_TRUE(a.wait_for("No answer from the changeover unit", 1, 60000)) << a.output();
        EXPECT_TRUE(a.wait_for("ZEB going inactive...(no switchover (2))", 1, 30000)) << a.output();
        a_stopped = Clock::now() + std::chrono::milliseconds(200); // what was under way
        EXPECT_TRUE(ready_report(false)) << aco_a->seen;
        RecordProperty("not_ready_after_silence_ms",
                       static_cast<int>(ms_between(failed, Clock::now())));
        failed = Clock::now();
    } else if (row.signal == LINK_DOWN) {
        EXPECT_TRUE(ready_report(true)) << aco_a->seen;
        ASSERT_TRUE(net.link("a", false));
        EXPECT_TRUE(ready_report(false)) << aco_a->seen;
        RecordProperty("not_ready_after_link_drop_ms",
                       static_cast<int>(ms_between(failed, Clock::now())));
    } else if (row.signal != FLAP) {
        kill(a.pid, row.signal);
        if (row.signal != SIGSTOP) {
            ASSERT_GE(a.wait_exit(30000), 0) << a.output();
        }
    }
    std::this_thread::sleep_until(failed + std::chrono::seconds(1));
    auto selected_b = Clock::now(), first_selected_b = selected_b;
    aco_b->say("status 3,0,0"); // side B, B selected
    aco_a->say("status 2,0,0"); // side A, B selected
    if (row.signal == FLAP) {
        // A, 1.5 s later, then B again 0.3 s after that; A, up throughout, goes back to backup.
        std::this_thread::sleep_until(selected_b + std::chrono::milliseconds(1500));
        aco_b->say("status 1,0,0");
        aco_a->say("status 0,0,0");
        std::this_thread::sleep_until(selected_b + std::chrono::milliseconds(1800));
        aco_b->say("status 3,0,0");
        aco_a->say("status 2,0,0");
        a_stopped = selected_b + std::chrono::milliseconds(2300);
        selected_b = Clock::now();
    }
    Clock::time_point changed = Clock::time_point::max();
    if (row.change) {
        std::this_thread::sleep_until(selected_b + std::chrono::seconds(1));
        changed = Clock::now();
        router->say("set 5 9");
    }
    ASSERT_TRUE(b.wait_for("ZEB going active...(1)", 1, 30000)) << b.output();
    Clock::time_point lifted = Clock::time_point::max();
    // B's packets of a display within [from, to).
    auto from_b = [&](int index, Clock::time_point from, Clock::time_point to) {
        size_t n = 0;
        for (const Packet &p : display.packets())
            n += p.from == B && p.index == index && p.at >= from && p.at < to;
        return n;
    };
    if (row.held) {
        // The display of the router that answers goes out while the silent one is still silent;
        // the silent one's display waits.
        EXPECT_TRUE(poll_until([&] { return from_b(2, selected_b, Clock::now()) > 0; }, 30000))
            << b.output();
    }
    if (row.router && strcmp(row.router, "late") != 0) {
        // The router answers B again; until then B drove from A's crosspoints, or waited.
        std::this_thread::sleep_until(selected_b + std::chrono::seconds(8));
        lifted = Clock::now();
        silent.say(std::string(row.router) + " 10.77.5.2 off");
    }
    if (row.held) {
        EXPECT_EQ(from_b(1, selected_b, lifted), 0u) << b.output();
        EXPECT_TRUE(poll_until([&] { return from_b(1, lifted, Clock::now()) > 0; }, 30000))
            << b.output();
    }
    ASSERT_TRUE(display.first_from(B, selected_b, 30000, &first)) << b.output();
    RecordProperty("selection_to_first_packet_ms",
                   static_cast<int>(ms_between(selected_b, first.at)));
    EXPECT_LT(ms_between(selected_b, first.at), 20000) << b.output();
    if (row.change) {
        EXPECT_TRUE(poll_until(
            [&] {
                for (const Packet &p : display.packets())
                    if (p.from == B && p.text == "VID::CAM9")
                        return true;
                return false;
            },
            30000))
            << b.output();
    }

    Clock::time_point thawed = Clock::time_point::max();
    size_t a_backups = 0;
    if (row.thaw) {
        std::this_thread::sleep_until(failed + std::chrono::seconds(14));
        a_backups = count(a.output(), "ZEB going inactive...(2)");
        thawed = Clock::now();
        kill(a.pid, SIGCONT);
        EXPECT_TRUE(a.wait_for("ZEB going inactive...(2)", a_backups + 1, 30000)) << a.output();
    }
    // The virtual address moved with the takeover, also to a unit started without its alias.
    EXPECT_TRUE(poll_until(
        [&] { return net.alias("b").find("10.77.5.100/24") != std::string::npos; }, 10000))
        << net.alias("b") << b.output();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto end = Clock::now();
    std::vector<std::string> outputs = {a.output()};

    // Back the other way: A restarted unselected ends its start-up as a standby, B is killed and
    // A selected a second later.
    Clock::time_point b_killed = Clock::time_point::max(), selected_a = b_killed;
    if (row.back) {
        if (a.pid > 0) {
            kill(a.pid, SIGKILL);
            a.wait_exit(10000);
        }
        ASSERT_TRUE(net.in("a", [&] { a.start(); }));
        ASSERT_TRUE(a.wait_for("ZEB going inactive...(2)", 1, 60000)) << a.output();
        ASSERT_TRUE(poll_until([&] { return display_port_settled(a); }, 60000)) << a.output();
        if (row.transfer) {
            // B's records, sent to A after its restart.
            ASSERT_TRUE(a.wait_for("got xfer_done", 1, 90000)) << a.output();
            EXPECT_TRUE(poll_until([&] { return records_of(a, a) == records_of(b, a); }, 30000))
                << records_of(b, a) << "A:\n"
                << records_of(a, a);
        }
        b_killed = Clock::now();
        kill(b.pid, SIGKILL);
        b.wait_exit(10000);
        std::this_thread::sleep_until(b_killed + std::chrono::seconds(1));
        selected_a = Clock::now();
        aco_a->say("status 0,0,0");
        aco_b->say("status 1,0,0");
        ASSERT_TRUE(a.wait_for("ZEB going active...(1)", 1, 30000)) << a.output();
        ASSERT_TRUE(display.first_from(A, selected_a, 30000, &first)) << a.output();
        RecordProperty("other_way_selection_to_first_packet_ms",
                       static_cast<int>(ms_between(selected_a, first.at)));
        EXPECT_TRUE(poll_until(
            [&] { return net.alias("a").find("10.77.5.100/24") != std::string::npos; }, 10000))
            << net.alias("a") << a.output();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        outputs.push_back(a.output());
    }
    Clock::time_point last = Clock::now();

    std::vector<Packet> all = display.packets();
    std::string wrong;
    bool cam9_shown = false;
    // CAM7 may still go out while the change reaches the reader.
    Clock::time_point cam7_until = row.change ? changed + std::chrono::seconds(5) : last;
    for (const Packet &p : all) {
        long at = ms_between(t0, p.at);
        bool cam7 = p.tally == 1 && ((p.index == 1 && p.text == truth) ||
                                     (row.two_routers && p.index == 2 && p.text == "VID::CAM7"));
        bool cam9 = p.index == 1 && p.tally == 2 && p.text == "VID::CAM9";
        // CAM7 until the change, CAM9 from it; never CAM7 again once CAM9 was shown.
        if (!(cam7 && p.at <= cam7_until && !cam9_shown) && !(cam9 && p.at >= changed))
            wrong += " [" + std::to_string(at) + " ms " + p.from + " tally " +
                     std::to_string(p.tally) + " '" + p.text + "']";
        cam9_shown = cam9_shown || cam9;
    }
    EXPECT_EQ(wrong, "") << a.output() << b.output();
    EXPECT_EQ(packets_between(all, B, t0, first_selected_b), 0u) << "B sent while standby";
    EXPECT_EQ(packets_between(all, A, a_stopped, std::min(end, selected_a)), 0u)
        << "A sent after its failure" << a.output();
    if (row.thaw) {
        EXPECT_EQ(packets_between(all, A, thawed, end), 0u) << "A sent after its thaw";
    }
    EXPECT_GT(packets_between(all, B, selected_b, end), 0u);
    if (row.back) {
        EXPECT_EQ(packets_between(all, B, b_killed + std::chrono::milliseconds(100), last), 0u);
        EXPECT_GT(packets_between(all, A, selected_a, last), 0u);
    }
    outputs.push_back(b.output());
    for (const std::string &out : outputs) {
        EXPECT_EQ(faults(out), 0u) << out;
        EXPECT_EQ(count(out, "SOFTWARE") - count(out, "SOFTWARE: FtpStartServer"), 0u) << out;
        // No record refused, and no partner's call refused: one that comes while the
        // configuration still loads is closed unanswered and comes again.
        EXPECT_EQ(count(out, "not a configured unit"), 0u) << out;
        if (row.transfer) {
            EXPECT_EQ(count(out, "refused"), 0u) << out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, ChangeoverRoad, ::testing::ValuesIn(road_rows),
                         [](const auto &info) { return std::string(info.param.name); });

// Hold mode at a new pair: fresh roots, no saved state, both changeover units reporting that they
// detect neither unit for 25 s, then selecting A. The B side stays backup from the start (it
// says why once), A drives alone; neither ever shows two active units or sends from B.
TEST(ChangeoverPair, HoldModeAtANewPairDrivesFromTheASideOnly) {
    Segment net({{"a", "10.77.5.1/24"}, {"b", "10.77.5.2/24"}, {"l", "10.77.5.50/24"}});
    if (!net.ok())
        GTEST_SKIP() << "network namespaces are not available here";
    for (const char *host : {"a", "b"})
        ASSERT_TRUE(TestNet::ip({"-n", net.ns(host), "addr", "add", "10.77.5.100/24", "dev", "eth0",
                                 "label", "eth0:1"}));
    int fd = -1;
    std::unique_ptr<FakePeer> router;
    Unit a, b;
    ASSERT_TRUE(net.in("l", [&] {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(DISPLAY_PORT);
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        router = std::make_unique<FakePeer>(
            ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7", "--bind=10.77.5.50"},
            a.root + "/router.txt");
    }));
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(router->ready()) << router->seen;
    DisplayListener display(fd);
    prepare_on_air(a, net.ns("a"), "0a4d0502", router->port);
    prepare_on_air(b, net.ns("b"), "0a4d0501", router->port);
    for (Unit *unit : {&a, &b})
        std::ofstream(unit->root + "/root/ZEBSYS/ZEBARG.TXT") << "xover_default_mode=hold\n";
    // Flags 4: the units not detected (active side 2); bit 0 the link's side.
    auto aco_a = changeover_unit(a, "4,0,0");
    auto aco_b = changeover_unit(b, "5,0,0");
    ASSERT_TRUE(aco_a->ready() && aco_b->ready());
    const std::string A = "10.77.5.1", B = "10.77.5.2";
    Packet first;

    auto t0 = Clock::now();
    ASSERT_TRUE(net.in("a", [&] { a.start(); }));
    ASSERT_TRUE(net.in("b", [&] { b.start(); }));
    ASSERT_TRUE(a.wait_for("ZEB going active...(no switchover in hold mode)", 1, 60000))
        << a.output();
    ASSERT_TRUE(b.wait_for("ZEB going inactive...(no switchover in hold mode)", 1, 60000))
        << b.output();
    ASSERT_TRUE(display.first_from(A, t0, 60000, &first)) << a.output();
    std::this_thread::sleep_until(t0 + std::chrono::seconds(25));
    aco_a->say("status 0,0,0"); // side A, A selected
    aco_b->say("status 1,0,0"); // side B, A selected
    auto selected = Clock::now();
    EXPECT_TRUE(poll_until(
        [&] { return net.alias("a").find("10.77.5.100/24") != std::string::npos; }, 10000));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto end = Clock::now();

    std::vector<Packet> all = display.packets();
    EXPECT_EQ(wrong_packets(all, t0), "");
    EXPECT_EQ(packets_between(all, B, t0, end), 0u) << "B sent" << b.output();
    EXPECT_GT(packets_between(all, A, selected, end), 0u);
    EXPECT_EQ(net.alias("b"), "");
    std::string out_b = b.output();
    EXPECT_EQ(count(out_b, "ZEB going active"), 0u) << out_b;
    EXPECT_EQ(count(out_b, "staying backup in hold mode"), 1u) << out_b;
    for (Unit *unit : {&a, &b}) {
        std::string out = unit->output();
        EXPECT_EQ(faults(out), 0u) << out;
        EXPECT_EQ(count(out, "SOFTWARE") - count(out, "SOFTWARE: FtpStartServer"), 0u) << out;
    }
}

} // namespace
