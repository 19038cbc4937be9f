// The whole road in the real binary: a client configures an SW-P-08 router, its inputs and an
// output, and a TSL 5.0 display whose expression reads that output, through the console port;
// the fake router's crosspoint then reaches the display's UDP listener, a change at the router
// changes the display, and a start on the same root, sent nothing, shows it again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "peers/fake_swp08.h"
#include "support/udp_peer.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {


// The records of the road, for this unit (digit 1): router VID on the fake's port, CAM7, CAM9,
// MON1, and display STUDIO::MON1 at index 1 on the listener's port.
std::vector<std::string> road_records(int router_port, int listener_port) {
    const std::string address = "127.0.0.1:" + std::to_string(listener_port) + ",11";
    return {
        swp08_router_record("VID", router_port),
        "RIVID\0CAM7\0"
        "007[0]\0"s,
        "RIVID\0CAM9\0"
        "009[0]\0"s,
        "ROVID\0MON1\0"
        "005[0]\0"
        "10"s, // a switch under predefined control
        // The extended type of TSL 5.0 UDP displays, base 0, 16 characters.
        "SD10" + address +
            "\0"
            "/0010STUDIO::MON1\0"
            "33"s,
        "SC10" + address +
            "\0IF(EQ(XPT(VID::MON1),VID::CAM7),AC(1),AC(2))XPT(VID::MON1)\0"
            "FFFFFFFF"s,
    };
}

// A TSL 5.0 packet for index 1 with the text tally colour (control byte) and the text.
std::string tsl5(unsigned char control, const std::string &text) {
    std::string head = {
        0x13, 0, 0, 0, 0, 0, 1, 0, static_cast<char>(control), 0, static_cast<char>(text.size()),
        0};
    return head + text;
}

// Waits for a datagram equal to packet; false when none came within ms.
bool receives(const Peer &listener, const std::string &packet, int ms, std::string *last) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        std::string got = take(listener.fd, 100);
        if (got == "<none>")
            continue;
        *last = got;
        if (got == packet)
            return true;
    }
    return false;
}

// Fatal reports and sanitizer reports in what the unit wrote.
// Whether every record file of the road holds a used record.
bool records_stored(const Unit &unit) {
    for (const char *code : {"DR", "RI", "RO", "SD", "SC"}) {
        std::string dump =
            cfgtool("dump '" + unit.record_path(std::string(code) + ".CFG") + "' " + code);
        if (dump.find("used length=") == std::string::npos)
            return false;
    }
    return true;
}

} // namespace

TEST(RoadE2e, RouterCrosspointsReachATsl5DisplayAndComeBackAfterARestart) {
    Unit unit;
    FakeSwp08 fake(ZEB_FAKE_SWP08, {"5=7"}, unit.root + "/fake.txt");
    ASSERT_GT(fake.port, 0) << fake.seen;
    Peer listener;
    ASSERT_GE(listener.fd, 0);
    const std::string cam7 = tsl5(0xC4, "VID::CAM7"), cam9 = tsl5(0xC8, "VID::CAM9");
    std::string last;

    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    // The fixed ports must be this unit's, or the records go to another process.
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(road_records(fake.port, listener.port)));

    // Polled, the fake answers 7: the display shows CAM7 in the first colour.
    EXPECT_TRUE(fake.wait_for("tx 83 00 00 00 05 00 07", 1, 2 * UNIT_STATE_MS)) << fake.seen;
    ASSERT_TRUE(receives(listener, cam7, 2 * UNIT_STATE_MS, &last)) << "last: " << last << "\n"
                                                                    << unit.output();

    // The router switches MON1 to 9: acknowledged, and within 3 s the display follows.
    size_t mark = fake.mark();
    fake.say("set 5 9");
    // Acknowledgements come in the order of the frames: the change is answered once the acks
    // reach the frames sent up to and including it.
    ASSERT_TRUE(poll_until(
        [&] {
            fake.mark();
            size_t change = fake.seen.find("tx 03 00 00 05 09\n", mark);
            if (change == std::string::npos)
                return false;
            std::string before = fake.seen.substr(0, change);
            return fake.count("ack\n") >= count(before, "tx ") + 1;
        },
        5000))
        << fake.seen.substr(mark);
    EXPECT_TRUE(receives(listener, cam9, 3000, &last)) << "last: " << last;

    // Stopped once its records are stored, started again on the same root with nothing sent:
    // the reader connects again and the display shows the router's current source.
    ASSERT_TRUE(poll_until([&] { return records_stored(unit); }, 10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    while (take(listener.fd, 200) != "<none>") {
    }
    mark = fake.mark();
    unit.start();
    EXPECT_TRUE(fake.wait_for("rx 81 00 00 00 05", 1, 2 * UNIT_STATE_MS, mark));
    EXPECT_TRUE(receives(listener, cam9, 3 * UNIT_STATE_MS, &last)) << "last: " << last << "\n"
                                                                    << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}
