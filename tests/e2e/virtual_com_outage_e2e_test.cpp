// The switchers the unit reaches through its virtual COM bridge (a socat process per virtual
// port, started by name from PATH, its id kept in the run folder) taken away as they go away on
// air, every row and way side by side on one unit start: the switcher closed for 10 s and back,
// the bridge ended with the switcher up, the router deleted and made again while the switcher
// sends, and the router made while nothing listens at its address. In each, the switcher's aux bus
// changes while it is away; once it is back, the display must follow within the row's bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

namespace zeb_test {
namespace {

using Clock = std::chrono::steady_clock;

// A row of the device-model table whose transport is the virtual COM bridge, with the bus its
// display reads and how long after its switcher is back the display may take.
struct BridgedRow {
    int model;
    const char *fake; // the fake switcher's kind
    const char *bus;  // the output the display reads, by the row's names
    int bound_ms;
    const char *bound_why;
};

const BridgedRow ROWS[] = {
    // The port task starts an ended bridge again within a second, and the bridge connects again
    // within its retry interval of a second; the tables come every 50 ms.
    {93, "kalypso", "AUX1", 15000, "bridge restart 1 s + connect retry 1 s"},
    // As for the Kalypso, and a switcher silent for 10 s is learnt again for 15 s before its
    // sets are decoded.
    {94, "kahuna", "OP1", 40000, "silence 10 s, learning window 15 s"},
};
// Not driven here: the bridged scoreboard rows (95 and 96, OES and Daktronics over the UDP bridge).
// The unit has eight virtual ports (13 to 20), which the two switcher rows' four ways take, and the
// binary's road has no scoreboard sender and display of its labels yet; their readers' own tests
// drive them through the bridge (tests/readers/scoreboards).

enum class Away { closed, bridge_ended, remade, late };

struct AwayKind {
    Away away;
    char letter;
    const char *what;
};

const AwayKind AWAYS[] = {
    {Away::closed, 'A', "switcher closed 10 s, back"},
    {Away::bridge_ended, 'D', "bridge ended, switcher up"},
    {Away::remade, 'F', "router deleted and made again"},
    {Away::late, 'G', "router made before its switcher listens"},
};

// One row taken away one way: its router, its display and its switcher.
struct Case {
    const BridgedRow *row;
    const AwayKind *kind;
    std::string name; // the router's name
    int index;        // its display's index
    int port;         // its switcher's port
    std::unique_ptr<FakePeer> fake;
    Clock::time_point back{};  // when the far end was back (or the change made for f)
    int shown_ms = -1;         // from back to the display showing the change
    std::string last = "none"; // the display's last text
    std::string want_first, want_after;
};

// A loopback port free now, for a switcher that comes later.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

std::vector<std::string> router_and_display(const Case &c, int listener_port) {
    std::vector<std::string> r = {
        router_record(c.name, c.row->model, 0x7F000001, 0, 16, 16, ":" + std::to_string(c.port))};
    for (const std::string &d : tsl5_display_records(listener_port, c.index, "STUDIO::" + c.name,
                                                     "XPT(" + c.name + "::" + c.row->bus + ")"))
        r.push_back(d);
    return r;
}

// The bridge process the unit recorded for the virtual port that goes to port: its id, or -1.
pid_t recorded_bridge(const Unit &unit, int port) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(unit.root + "/root/ZEBRUN", ec)) {
        std::string file = e.path().filename();
        if (file.rfind("zebvcomm", 0) != 0 || e.path().extension() != ".pid")
            continue;
        long pid = 0;
        std::ifstream(e.path()) >> pid;
        std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
        std::string args((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        if (args.find("TCP:127.0.0.1:" + std::to_string(port) + ",") != std::string::npos)
            return static_cast<pid_t>(pid);
    }
    return -1;
}

TEST(VirtualComOutageE2e, EveryBridgedSwitcherIsReadAgainAfterItGoesAwayEveryWay) {
    std::string path =
        std::string(ZEB_TEST_SOURCE_DIR) + "/../scripts:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    Unit unit;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    std::vector<Case> cases;
    for (const BridgedRow &row : ROWS)
        for (const AwayKind &kind : AWAYS) {
            Case c;
            c.row = &row;
            c.kind = &kind;
            c.name = "V" + std::to_string(row.model) + kind.letter;
            c.index = static_cast<int>(cases.size()) + 1;
            c.want_first = c.name + "::7";
            c.want_after = c.name + "::9";
            cases.push_back(std::move(c));
        }
    auto start_fake = [&](Case &c, int port, int source) {
        c.fake = std::make_unique<FakePeer>(
            ZEB_FAKE_SWITCHER,
            std::vector<std::string>{c.row->fake, "tcp", std::to_string(port), "50"},
            unit.root + "/fake-" + c.name + ".txt");
        c.fake->say("set OP0 0 " + std::to_string(source));
        return c.fake->ready();
    };
    for (Case &c : cases) {
        if (c.kind->away == Away::late) {
            c.port = free_port();
        } else {
            ASSERT_TRUE(start_fake(c, 0, 7)) << c.name;
            c.port = c.fake->port;
        }
    }

    unit.start();
    Clock::time_point started = Clock::now();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    // The routers of the switchers that are up, each read once before it is taken away.
    std::vector<std::string> records;
    for (const Case &c : cases)
        if (c.kind->away != Away::late)
            for (const std::string &r : router_and_display(c, listener.port()))
                records.push_back(r);
    ASSERT_TRUE(ConsoleClient().send(records));

    // Reads the display for ms, keeping each index's last text.
    auto watch = [&](int ms) {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            std::string got = take(listener.peer.fd, 50);
            if (got == "<none>")
                continue;
            for (const Tsl5Message &m : tsl5_messages(got))
                for (Case &c : cases)
                    if (m.index == c.index && m.text != c.last) {
                        c.last = m.text;
                        if (c.back != Clock::time_point{} && c.shown_ms < 0 &&
                            m.text == c.want_after)
                            c.shown_ms = static_cast<int>(
                                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                                      c.back)
                                    .count());
                    }
        }
    };
    auto of = [&](Away away) {
        std::vector<Case *> r;
        for (Case &c : cases)
            if (c.kind->away == away)
                r.push_back(&c);
        return r;
    };

    auto first_read = [&] {
        for (const Case &c : cases)
            if (c.kind->away != Away::late && c.last != c.want_first)
                return false;
        return true;
    };
    auto until = Clock::now() + std::chrono::milliseconds(2 * UNIT_STATE_MS);
    while (Clock::now() < until && !first_read())
        watch(100);
    for (const Case &c : cases) {
        if (c.kind->away != Away::late) {
            ASSERT_EQ(c.last, c.want_first) << c.name << "\n" << unit.output();
        }
    }

    // Every switcher taken away at once, and its bus changed while it is away.
    for (Case *c : of(Away::closed))
        c->fake.reset();
    for (Case *c : of(Away::bridge_ended)) {
        pid_t bridge = recorded_bridge(unit, c->port);
        ASSERT_GT(bridge, 0) << c->name;
        ASSERT_EQ(kill(bridge, SIGKILL), 0) << c->name;
        c->fake->say("set OP0 0 9");
        c->back = Clock::now(); // the switcher never went: the unit's side is what comes back
    }
    {
        // The deleted routers go, and the late ones come while nothing listens for them.
        std::vector<std::string> sent;
        for (Case *c : of(Away::remade))
            sent.push_back(router_record(c->name, c->row->model, 0x7F000001, 0, 0, 0,
                                         ":" + std::to_string(c->port)));
        for (Case *c : of(Away::late))
            for (const std::string &r : router_and_display(*c, listener.port()))
                sent.push_back(r);
        ASSERT_TRUE(ConsoleClient().send(sent));
        // The bus changes once the router is gone, so only the router made again can show it.
        for (Case *c : of(Away::remade)) {
            ASSERT_TRUE(unit.wait_for("router remove3 " + c->name + ",", 1, UNIT_STATE_MS))
                << c->name << "\n"
                << unit.output();
            c->fake->say("set OP0 0 9");
        }
    }
    watch(3000);
    {
        std::vector<std::string> again;
        for (Case *c : of(Away::remade))
            again.push_back(router_record(c->name, c->row->model, 0x7F000001, 0, 16, 16,
                                          ":" + std::to_string(c->port)));
        for (Case *c : of(Away::remade))
            c->back = Clock::now();
        ASSERT_TRUE(ConsoleClient().send(again));
    }
    watch(2000);
    for (Case *c : of(Away::late)) {
        ASSERT_TRUE(start_fake(*c, c->port, 9)) << c->name;
        c->back = Clock::now();
    }
    watch(5000);
    for (Case *c : of(Away::closed)) {
        ASSERT_TRUE(start_fake(*c, c->port, 9)) << c->name;
        c->back = Clock::now();
    }

    int longest = 0;
    for (const BridgedRow &row : ROWS)
        longest = std::max(longest, row.bound_ms);
    auto all_shown = [&] {
        for (const Case &c : cases)
            if (c.shown_ms < 0)
                return false;
        return true;
    };
    auto end = Clock::now() + std::chrono::milliseconds(longest);
    while (Clock::now() < end && !all_shown())
        watch(100);

    printf("row  way                                       shown after back   bound\n");
    for (const Case &c : cases)
        printf("%-4d %-41s %8d ms        %6d ms (%s)\n", c.row->model, c.kind->what, c.shown_ms,
               c.row->bound_ms, c.row->bound_why);
    for (const Case &c : cases) {
        EXPECT_GE(c.shown_ms, 0) << c.name << " (" << c.kind->what << ") still shows \"" << c.last
                                 << "\", not \"" << c.want_after << "\"";
        EXPECT_LE(c.shown_ms, c.row->bound_ms) << c.name << " (" << c.kind->what << ")";
    }
    std::string out = unit.output();
    EXPECT_EQ(faults(out), 0u) << out;
    // Every warning once a second at most: an outage is reported, never once per retry or byte.
    long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    std::map<std::string, long> warnings;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (size_t at = line.find("WARNING: "); at != std::string::npos)
            warnings[line.substr(at + 9)]++;
    for (const auto &[text, n] : warnings)
        EXPECT_LE(n, seconds + 1) << text;
    if (testing::Test::HasFailure())
        printf("%s\n", out.c_str());
}

} // namespace
} // namespace zeb_test
