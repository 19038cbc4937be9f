// The listener matrix: every port the unit listens on, each a row on a unit of its own in a
// network namespace of its own, driven through the same hostile client shapes from a hundred
// addresses of a second namespace (silent connections held, trickling requests, a connection
// flood, requests from clients that never read, a request flood on one connection, one address
// taking every place), while the port's own client tries every 2 s
// and must be served each time, and a router's crosspoint change reaches its display as quickly.
// Every row also bounds the lines the shapes may cause: at most one line an address. A listening
// socket of the unit with no row fails the matrix; a row the machine cannot drive says why.
#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "e2e/listener_shapes.h"

using namespace zeb_test;
using namespace zeb_test::listeners;

namespace {

struct listener_row {
    int port; // 0: the loopback-only listener whose port the unit chooses at start
    const char *name;
    const char *not_driven; // why the machine cannot drive the row; null when it can
};

void PrintTo(const listener_row &r, std::ostream *os) {
    *os << r.port << " " << r.name;
}

// Every TCP port a unit with every listener on and the road's device records opens. The UDP
// ports device records open (TSL 5.0 readers, the networked GPI boards) hold no connection to
// be silent, trickle or flood on; their junk is the reader matrices' row.
const listener_row ROWS[] = {
    {0, "web server behind the HTTP front",
     "loopback only, on a port chosen at start: its clients are the front's, the row of port 80"},
    {80, "HTTP front", nullptr},
    {3000, "websocket server", nullptr},
    {10000, "unit network", nullptr},
    {10001, "remote terminal", nullptr},
    {10002, "external interface port", nullptr},
    {10003, "external interface port", nullptr},
    {10004, "global network", nullptr},
    {10005, "console link for peer units", nullptr},
    {10006, "external interface port", nullptr},
    {10007, "external interface port", nullptr},
    {10008, "external interface port", nullptr},
    {10009, "external interface port", nullptr},
    {10010, "external interface port", nullptr},
    {10011, "external interface port", nullptr},
    {10012, "external interface port", nullptr},
    {10013, "TM port", nullptr},
    {10014, "console port", nullptr},
    {10015, "console link for the configuration console", nullptr},
    {10022, "remote logger", nullptr},
    {10023, "set-up service", nullptr},
    {TSL5_READER_PORT, "TSL 5.0 switcher reader's server", nullptr},
    {LABEL_READER_PORT, "label-protocol switcher reader's server", nullptr},
    {TSL_SERVER_PORT, "TSL 3.1/4.0 display server", nullptr},
    {LOG_SERVER_PORT, "tally log server", nullptr},
    {NAME_SERVER_PORT, "GV name server", nullptr},
};

class ListenerMatrix : public testing::TestWithParam<listener_row> {};

TEST_P(ListenerMatrix, ItsOwnClientIsServedWhateverOthersDo) {
    const listener_row &row = GetParam();
    if (row.not_driven)
        GTEST_SKIP() << row.not_driven;
    RowNet rn;
    if (!rn.up)
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    ASSERT_TRUE(every_listener(unit)) << unit.output();
    std::string session = login("Admin", "pw1");
    ASSERT_EQ(session.size(), 16u) << unit.output();
    TallyRoad road;
    ASSERT_TRUE(road.start(unit.root)) << road.display.last << "\n" << unit.output();
    row_client client = client_of(rn.net, row.port, session, &road.display);
    ASSERT_TRUE(poll_until([&] { return listening_ports().count(row.port) && client.try_once(); },
                           UNIT_STATE_MS))
        << row.name << " never served its own client\n"
        << unit.output();
    const size_t log_before = unit.output().size();
    for (shape s : {shape::silent, shape::trickle, shape::flood, shape::unread,
                    shape::request_flood, shape::one_address}) {
        const char *column = shape_name(s);
        std::atomic<bool> stop{false};
        std::thread bad([&] { hostile(rn.net, row.port, s, client, stop); });
        auto end = Clock::now() + std::chrono::milliseconds(COLUMN_MS);
        int tries = 0, served = 0, shown = 0;
        while (Clock::now() < end) {
            auto began = Clock::now();
            tries++;
            served += client.try_once();
            // The tally road is not slowed: a crosspoint change reaches the display at once.
            shown += road.step(TRY_MS);
            std::this_thread::sleep_until(began + std::chrono::milliseconds(TRY_MS));
        }
        stop = true;
        bad.join();
        EXPECT_EQ(served, tries) << row.port << " " << row.name << " under " << column;
        EXPECT_EQ(shown, tries) << "the tally road beside " << row.port << " under " << column;
        // And once the shape has gone.
        EXPECT_TRUE(poll_until([&] { return client.try_once(); }, 5000))
            << row.port << " " << row.name << " after " << column;
    }
    std::string out = unit.output();
    // A line a stranger at most, and no line a connection: a hundred addresses' lines and a
    // little more, whatever came.
    EXPECT_LT(out.size() - log_before, 40000u) << out.substr(log_before);
    for (int i = 0; i < STRANGERS; i++)
        EXPECT_LE(lines_naming(out, stranger(i)), 1u) << stranger(i) << "\n" << out;
    EXPECT_EQ(faults(out), 0u) << out;
}

std::string row_name(const testing::TestParamInfo<listener_row> &info) {
    return "Port" + std::to_string(info.param.port);
}

INSTANTIATE_TEST_SUITE_P(Ports, ListenerMatrix, testing::ValuesIn(ROWS), row_name);

// Every socket the unit listens on has its row, and every row listens.
TEST(ListenerMatrixRows, EveryListeningPortHasARow) {
    RowNet rn;
    if (!rn.up)
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    ASSERT_TRUE(every_listener(unit)) << unit.output();
    // The websocket server opens with the first page asked for; the others with the start.
    ASSERT_EQ(login("Admin", "pw1").size(), 16u) << unit.output();
    TallyRoad road;
    ASSERT_TRUE(road.start(unit.root)) << road.display.last << "\n" << unit.output();
    std::set<int> known;
    for (const listener_row &r : ROWS)
        known.insert(r.port);
    std::set<int> seen;
    poll_until(
        [&] {
            seen = listening_ports();
            return std::includes(seen.begin(), seen.end(), known.begin(), known.end());
        },
        UNIT_STATE_MS);
    for (int port : seen)
        EXPECT_TRUE(known.count(port)) << "port " << port << " listens and has no row";
    for (int port : known)
        EXPECT_TRUE(seen.count(port)) << "port " << port << " has a row and does not listen";
}

} // namespace
