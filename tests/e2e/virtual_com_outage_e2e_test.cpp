// The switchers and scoreboards the unit reaches through its virtual COM bridge (a socat process
// per virtual port, started by name from PATH, its id kept in the run folder) taken away as they
// go away on air, every row and way side by side on one unit start: the far end closed (a
// scoreboard silent) for 10 s and back, the bridge ended with the far end up, the router deleted
// and made again while the far end sends, and the router made before its far end is there. In
// each, the switcher's aux bus or the scoreboard's field changes while it is away; once it is
// back, the display must follow within the row's bound.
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
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/display_board.h"
#include "e2e/reader_road.h"

namespace zeb_test {
namespace {

using Clock = std::chrono::steady_clock;

// A row of the device-model table whose transport is the virtual COM bridge: its fake far end,
// the records of its router, what the far end is told to show source 7 or 9 and what the display
// then shows, and how long after the far end is back the display may take.
struct BridgedRow {
    int model;
    const char *fake; // the fake switcher's kind; none: a scoreboard feed over UDP
    const char *read; // what the display's expression reads of the router
    std::string (*say)(int source);
    std::string (*shows)(const std::string &router, int source);
    const char *input; // the scoreboard field's input made by a record ("" for none)
    int bound_ms;
    const char *bound_why;
};

std::string aux_source(int source) {
    return "set OP0 0 " + std::to_string(source);
}
std::string router_source(const std::string &router, int source) {
    return router + "::" + std::to_string(source);
}
std::string field_text(const std::string &, int source) {
    return "TEAM" + std::to_string(source);
}

const BridgedRow ROWS[] = {
    // The port task starts an ended bridge again within a second, and the bridge connects again
    // within its retry interval of a second; the tables come every 50 ms.
    {93, "kalypso", "XPT(%s::AUX1)", aux_source, router_source, "", 15000,
     "bridge restart 1 s + connect retry 1 s"},
    // As for the Kalypso, and a switcher silent for 10 s is learnt again for 15 s before its
    // sets are decoded.
    {94, "kahuna", "XPT(%s::OP1)", aux_source, router_source, "", 40000,
     "silence 10 s, learning window 15 s"},
    // A scoreboard sends its state every 200 ms to the bridge's UDP port: the bridge started
    // again within a second takes the next frame. The OES basketball frame's game clock minutes
    // and the Daktronics football frame's home team name are the fields read.
    {95, nullptr, "S(%s::FIELD,3)",
     [](int source) { return "oes t 0" + std::to_string(source) + std::string(19, '0'); },
     [](const std::string &, int source) { return "0" + std::to_string(source); }, "B_GTM", 15000,
     "bridge restart 1 s + the next frame 0.2 s"},
    {96, nullptr, "S(%s::FIELD,3)",
     [](int source) { return "dak football 12:00 " + field_text("", source) + " GUEST"; },
     field_text, "F_HTN", 15000, "bridge restart 1 s + the next frame 0.2 s"},
};
// The unit has eight virtual ports (13 to 20): the four ways of two rows take them, so the
// switchers and the scoreboards run on a start each.

enum class Away { closed, bridge_ended, remade, late };

struct AwayKind {
    Away away;
    char letter;
    const char *what;
};

const AwayKind AWAYS[] = {
    {Away::closed, 'A', "far end closed (silent) 10 s, back"},
    {Away::bridge_ended, 'D', "bridge ended, far end up"},
    {Away::remade, 'F', "router deleted and made again"},
    {Away::late, 'G', "router made before its far end is there"},
};

// One row taken away one way: its router, its display and its far end.
struct Case {
    const BridgedRow *row;
    const AwayKind *kind;
    std::string name; // the router's name
    int index;        // its display's index
    int port;         // its switcher's port, or the bridge's for a scoreboard
    std::unique_ptr<FakePeer> fake;
    // From when the display may show the change, and when the far end was back (or the change
    // made for f): the far end is told what to show just before its return is stamped.
    Clock::time_point since{}, back{};
    int shown_ms = -1;         // from back to the display showing the change
    std::string last = "none"; // the display's last text
    std::string want_first, want_after;
};

// A loopback port of type (TCP or UDP) free now, for a far end that comes later or a bridge
// that receives.
int free_port(int type = SOCK_STREAM) {
    int fd = socket(AF_INET, type, 0);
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

// The router's records: deleted (its DR with no inputs and no outputs), or made with the
// scoreboard field's input.
std::vector<std::string> router_records(const Case &c, bool made) {
    int n = made ? 16 : 0;
    std::vector<std::string> r = {
        router_record(c.name, c.row->model, 0x7F000001, 0, n, n, ":" + std::to_string(c.port))};
    if (made && c.row->input[0])
        r.push_back(input_record(c.name, "FIELD", c.row->input));
    return r;
}

std::vector<std::string> router_and_display(const Case &c, int listener_port) {
    std::vector<std::string> r = router_records(c, true);
    char expression[64];
    snprintf(expression, sizeof expression, c.row->read, c.name.c_str());
    for (const std::string &d :
         tsl5_display_records(listener_port, c.index, "STUDIO::" + c.name, expression))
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
        // "TCP:127.0.0.1:PORT," or "UDP-RECV:PORT,".
        if (args.find(":" + std::to_string(port) + ",") != std::string::npos)
            return static_cast<pid_t>(pid);
    }
    return -1;
}

// The rows of models on one start, each taken away every way.
void every_row_is_read_again(const std::vector<int> &models) {
    std::string path =
        std::string(ZEB_TEST_SOURCE_DIR) + "/../scripts:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    Unit unit;
    // The display's packets are timed as they come, so that a fake's start or a record sent
    // while another case waits delays no case's figure.
    Board board;
    ASSERT_TRUE(board.ok());
    std::vector<Case> cases;
    std::vector<const BridgedRow *> rows;
    for (const BridgedRow &row : ROWS)
        if (std::count(models.begin(), models.end(), row.model))
            rows.push_back(&row);
    ASSERT_EQ(rows.size(), models.size());
    for (const BridgedRow *row : rows)
        for (const AwayKind &kind : AWAYS) {
            Case c;
            c.row = row;
            c.kind = &kind;
            c.name = "V" + std::to_string(row->model) + kind.letter;
            c.index = static_cast<int>(cases.size()) + 1;
            c.want_first = row->shows(c.name, 7);
            c.want_after = row->shows(c.name, 9);
            cases.push_back(std::move(c));
        }
    // A switcher listens on port (0: any free one); a scoreboard sends to the bridge's port.
    auto start_fake = [&](Case &c, int port, int source) {
        std::string log = unit.root + "/fake-" + c.name + ".txt";
        if (c.row->fake)
            c.fake = std::make_unique<FakePeer>(
                ZEB_FAKE_SWITCHER,
                std::vector<std::string>{c.row->fake, "tcp", std::to_string(port), "50"}, log);
        else
            c.fake = std::make_unique<FakePeer>(
                ZEB_FAKE_FEED, std::vector<std::string>{"udp", "127.0.0.1", std::to_string(port)},
                log);
        if (!c.row->fake)
            c.fake->say("every 200");
        c.fake->say(c.row->say(source));
        return c.fake->ready();
    };
    for (Case &c : cases) {
        if (!c.row->fake) {
            c.port = free_port(SOCK_DGRAM);
            if (c.kind->away != Away::late) {
                ASSERT_TRUE(start_fake(c, c.port, 7)) << c.name;
            }
        } else if (c.kind->away == Away::late) {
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
    // The routers of the far ends that are up, each read once before it is taken away.
    std::vector<std::string> records;
    for (const Case &c : cases)
        if (c.kind->away != Away::late)
            for (const std::string &r : router_and_display(c, board.port()))
                records.push_back(r);
    ASSERT_TRUE(ConsoleClient().send(records));

    auto of = [&](Away away) {
        std::vector<Case *> r;
        for (Case &c : cases)
            if (c.kind->away == away)
                r.push_back(&c);
        return r;
    };

    auto first_read = [&] {
        for (const Case &c : cases)
            if (c.kind->away != Away::late && board.last(c.index) != c.want_first)
                return false;
        return true;
    };
    poll_until(first_read, 2 * UNIT_STATE_MS);
    for (const Case &c : cases) {
        if (c.kind->away != Away::late) {
            ASSERT_EQ(board.last(c.index), c.want_first) << c.name << "\n" << unit.output();
        }
    }

    // Every far end taken away at once, and what it shows changed while it is away.
    for (Case *c : of(Away::closed))
        c->fake.reset();
    for (Case *c : of(Away::bridge_ended)) {
        pid_t bridge = recorded_bridge(unit, c->port);
        ASSERT_GT(bridge, 0) << c->name;
        c->since = Clock::now();
        ASSERT_EQ(kill(bridge, SIGKILL), 0) << c->name;
        c->fake->say(c->row->say(9));
        c->back = Clock::now(); // the far end never went: the unit's side is what comes back
    }
    {
        // The deleted routers go, and the late ones come while nothing listens for them.
        std::vector<std::string> sent;
        for (Case *c : of(Away::remade))
            for (const std::string &r : router_records(*c, false))
                sent.push_back(r);
        for (Case *c : of(Away::late))
            for (const std::string &r : router_and_display(*c, board.port()))
                sent.push_back(r);
        ASSERT_TRUE(ConsoleClient().send(sent));
        // The far end changes once the router is gone, so only the router made again can show
        // it.
        for (Case *c : of(Away::remade)) {
            ASSERT_TRUE(unit.wait_for("router remove3 " + c->name + ",", 1, UNIT_STATE_MS))
                << c->name << "\n"
                << unit.output();
            c->fake->say(c->row->say(9));
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    {
        std::vector<std::string> again;
        for (Case *c : of(Away::remade))
            for (const std::string &r : router_records(*c, true))
                again.push_back(r);
        for (Case *c : of(Away::remade))
            c->since = c->back = Clock::now();
        ASSERT_TRUE(ConsoleClient().send(again));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (Case *c : of(Away::late)) {
        c->since = Clock::now();
        ASSERT_TRUE(start_fake(*c, c->port, 9)) << c->name;
        c->back = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (Case *c : of(Away::closed)) {
        c->since = Clock::now();
        ASSERT_TRUE(start_fake(*c, c->port, 9)) << c->name;
        c->back = Clock::now();
    }

    int longest = 0;
    for (const BridgedRow *row : rows)
        longest = std::max(longest, row->bound_ms);
    // Each case's first packet of the change since its far end was told it; one that came
    // before the return was stamped counts as shown at once.
    auto end = Clock::now() + std::chrono::milliseconds(longest);
    for (Case &c : cases) {
        long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        Clock::time_point at;
        if (board.wait_shows(c.index, c.want_after, c.since, static_cast<int>(std::max(left, 0L)),
                             &at))
            c.shown_ms = static_cast<int>(std::max(
                0L,
                static_cast<long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(at - c.back).count())));
        c.last = board.last(c.index);
    }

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

TEST(VirtualComOutageE2e, EveryBridgedSwitcherIsReadAgainAfterItGoesAwayEveryWay) {
    every_row_is_read_again({93, 94});
}

TEST(VirtualComOutageE2e, EveryBridgedScoreboardIsReadAgainAfterItGoesAwayEveryWay) {
    every_row_is_read_again({95, 96});
}

} // namespace
} // namespace zeb_test
