// Networked 5911 GPI boards in the unit: ZEB88V1 in a network namespace of the test's own
// (10.61.0.1), the fake 5911 board (tests/peers/fake_gpi5911) in a second one on a veth pair,
// answering UDP 10016 at 10.61.0.2 and TCP 10023 at 10.61.0.3. Through the console port: DG and
// DT for port 13, a UDP board and a TCP board, a GPI output on the UDP board whose text follows
// the road's router output, and a TSL 5.0 UDP display that reads the board's input 6. A board
// input reaches the display, a router change reaches the board as one output change, a board
// that restarts gets every output again, and a unit started again on its stored records drives
// the board again. A board deleted and made again is driven again, a window past the port's
// last output is refused once, and an output made later drives the board.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "peers/fake_swp08.h"
#include "support/netns.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// The boards' names begin with their address in hexadecimal.
const std::string UDP_BOARD = "0A3D0002WUKU", TCP_BOARD = "0A3D0003WUKT";

std::vector<std::string> gpi5911_records(int router_port, int listener_port) {
    std::vector<std::string> r = {
        "DG1D1800\0"s, // port 13 from channel 6144
        "DT1D0002\0"s, // port 13 a 5911 port
        swp08_router_record("VID", router_port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        // A UDP board of 64 I/O at port address 0, a TCP board of 64 at 64.
        "SD10u0000\0R0040"s + UDP_BOARD + '\0',
        "SD10t0040\0/0040"s + TCP_BOARD + '\0' + "34",
        // GPI output GPO0 on outputs 0-7: output 0 on while CAM7 is on MON1, else output 1.
        "SD10o0000\0S0008GPO0\0"s,
        "SC10o0000\0IF(EQ(XPT(VID::MON1),VID::CAM7),\"1\",\"2\")\0FFFFFFFF"s,
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "GPI::IN6150", "IF(IV(6150),\"ON\",\"OFF\")"))
        r.push_back(d);
    return r;
}

#ifndef ZEB_FAKE_GPI5911
#define ZEB_FAKE_GPI5911 "" // the build names the fake board; without it the test skips
#endif

std::unique_ptr<FakePeer> board(TestNet &net, Unit &unit, const std::string &log) {
    return std::make_unique<FakePeer>(
        ip_program(),
        std::vector<std::string>{"netns", "exec", net.peer_name(), ZEB_FAKE_GPI5911, "10.61.0.1"},
        unit.root + log);
}

TEST(Gpi5911Unit, BoardInputReachesADisplayOutputsFollowTheRouterAndComeBackAfterRestarts) {
    if (std::string(ZEB_FAKE_GPI5911).empty())
        GTEST_SKIP() << "the fake 5911 board is not built";
    TestNet net;
    if (!net.ok() || !net.pair("10.61.0.1/24", "10.61.0.2/24") ||
        !net.peer_address("eth0", "10.61.0.3/24") || !net.enter())
        GTEST_SKIP() << "no network namespaces here";
    Unit unit;
    auto fake = board(net, unit, "/board.txt");
    ASSERT_TRUE(fake->ready()) << fake->seen;
    FakeSwp08 router(ZEB_FAKE_SWP08, {"5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());

    unit.start({"console1_enable=off"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(gpi5911_records(router.port, listener.port())));

    // Input 6 off: the display shows OFF; MON1 on CAM7: the board's output 0 goes on.
    ASSERT_TRUE(listener.shows(shows_text(1, "OFF"), 2 * UNIT_STATE_MS)) << listener.last << "\n"
                                                                         << unit.output();
    ASSERT_TRUE(fake->wait_for(" 0=1", 1, UNIT_STATE_MS)) << fake->seen << unit.output();
    // The TCP board is reached on port 10023 and asked for its inputs there.
    EXPECT_TRUE(fake->wait_for("tcp accepted", 1, UNIT_STATE_MS)) << fake->seen;
    EXPECT_TRUE(fake->wait_for("tcprx 01 04 01 03 00 02 00 00", 1, 15000)) << fake->seen;

    // The board reports input 6 on: within 2 s the display shows ON.
    listener.drain();
    fake->say("set 6 1");
    EXPECT_TRUE(listener.shows(shows_text(1, "ON"), 2000)) << listener.last << "\n"
                                                           << unit.output();

    // MON1 switched to CAM9: one output change, output 0 off and output 1 on (the device's
    // outputs all go with a new text).
    size_t mark = fake->mark();
    router.say("set 5 9");
    ASSERT_TRUE(fake->wait_for("opc ", 1, 5000, mark)) << fake->seen.substr(mark);
    EXPECT_TRUE(fake->wait_for("opc 0=0 1=1 2=0", 1, 1000, mark)) << fake->seen.substr(mark);
    EXPECT_EQ(fake->count("opc ", mark), 1u) << fake->seen.substr(mark);

    // The board killed and started again (its link reset): every output of the device comes
    // back from its freshly evaluated text.
    fake.reset();
    fake = board(net, unit, "/board2.txt");
    ASSERT_TRUE(fake->ready()) << fake->seen;
    EXPECT_TRUE(fake->wait_for("opc 0=0 1=1 2=0 3=0 4=0 5=0 6=0 7=0", 1, 10000))
        << fake->seen << unit.output();

    // The unit stopped and started on the same root, sent nothing: the board is driven again.
    ASSERT_TRUE(poll_until([&] { return records_stored(unit, {"DG", "DT", "SD", "SC"}); }, 10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    mark = fake->mark();
    listener.drain();
    unit.start({"console1_enable=off"});
    EXPECT_TRUE(fake->wait_for(" 1=1", 1, 2 * UNIT_STATE_MS, mark))
        << fake->seen.substr(mark) << unit.output();
    fake->say("set 6 1");
    EXPECT_TRUE(listener.shows(shows_text(1, "ON"), 2 * UNIT_STATE_MS)) << listener.last << "\n"
                                                                        << unit.output();

    // The UDP board deleted and made again, an output window that passes the port's last
    // output (4091 to 4096) and a new output on outputs 8-15, made now: the window is refused
    // once, the new output drives the board, and nothing is reported at software level.
    mark = fake->mark();
    ASSERT_TRUE(ConsoleClient().send({
        "SD10u0000\0R0000"s + UDP_BOARD + '\0',
        "SD10u0000\0R0040"s + UDP_BOARD + '\0',
        "SD10o0FFB\0S0006G0FFB\0"s,
        "SC10o0FFB\0\"34359738368\"\0FFFFFFFF"s,
        "SD10o0008\0S0008GPO1\0"s,
        "SC10o0008\0\"1\"\0FFFFFFFF"s,
    }));
    EXPECT_TRUE(fake->wait_for(" 8=1", 1, UNIT_STATE_MS, mark))
        << fake->seen.substr(mark) << unit.output();
    EXPECT_TRUE(unit.wait_for("GPI O/P not created", 1, UNIT_STATE_MS)) << unit.output();
    // Long enough for a retried refusal to show many times: the board's next input query.
    size_t queries = fake->count("query", mark);
    EXPECT_TRUE(fake->wait_for("query", queries + 2, UNIT_STATE_MS, mark)) << fake->seen;
    EXPECT_EQ(count(unit.output(), "GPI O/P not created"), 1u) << unit.output();
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace
