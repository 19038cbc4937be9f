// A start of the real binary with several TSL 5.0 display ports of more displays than the
// identity phase sends: once the ports' countdowns are over every display shows the source of
// the router output it reads, both when the router's crosspoints were read before the ports
// started sending and when the router reports them only after every port has started.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

constexpr int PORTS = 3;
constexpr int PER_PORT = 8; // more than the five displays the identity phase sends
constexpr int OUTPUTS = 12; // the displays of a port read outputs the others read too

// Display i (from 0) of port k reads output (k * PER_PORT + i) % OUTPUTS + 1, which shows
// the input of its number.
int output_of(int k, int i) {
    return (k * PER_PORT + i) % OUTPUTS + 1;
}

std::string number(int n) {
    char text[8];
    snprintf(text, sizeof text, "%03d[0]", n);
    return text;
}

std::vector<std::string> records(int router_port, const std::vector<Tsl5Listener> &listeners) {
    std::vector<std::string> r = {swp08_router_record("VID", router_port)};
    for (int n = 1; n <= OUTPUTS; n++) {
        r.push_back(input_record("VID", "CAM" + std::to_string(n), number(n)));
        r.push_back(output_record("VID", "MON" + std::to_string(n), number(n), "10"));
    }
    for (int k = 0; k < PORTS; k++)
        for (int i = 0; i < PER_PORT; i++)
            for (const std::string &d :
                 tsl5_display_records(listeners[static_cast<size_t>(k)].port(), i + 1,
                                      "P" + std::to_string(k) + "::D" + std::to_string(i + 1),
                                      "XPT(VID::MON" + std::to_string(output_of(k, i)) + ")"))
                r.push_back(d);
    return r;
}

} // namespace

TEST(TslPortsStartE2e, EveryDisplayOfEveryPortShowsItsSourceOnceThePortsHaveStarted) {
    struct Case {
        const char *name;
        bool crosspoints_late; // the router reports its crosspoints after the ports started
    } cases[] = {{"crosspoints read first", false}, {"crosspoints after the ports started", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"0"};
        if (!c.crosspoints_late) {
            std::string map;
            for (int n = 1; n <= OUTPUTS; n++)
                map += (map.empty() ? "" : ",") + std::to_string(n) + "=" + std::to_string(n);
            args.push_back(map);
        }
        Unit unit;
        FakePeer fake(ZEB_FAKE_SWP08, args, unit.root + "/fake.txt");
        ASSERT_TRUE(fake.ready()) << fake.seen;
        std::vector<Tsl5Listener> listeners(PORTS);
        for (const Tsl5Listener &l : listeners)
            ASSERT_TRUE(l.ok());
        unit.start();
        ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002";
        ASSERT_TRUE(ConsoleClient().send(records(fake.port, listeners)));
        if (c.crosspoints_late) {
            // Every port has sent its identity frames, with no crosspoint known yet.
            ASSERT_TRUE(unit.wait_for("koqtsl5u refreshes done", PORTS, 2 * UNIT_STATE_MS))
                << unit.output();
            for (int n = 1; n <= OUTPUTS; n++)
                fake.say("set " + std::to_string(n) + " " + std::to_string(n));
        }
        for (int k = 0; k < PORTS; k++) {
            std::vector<bool> shown(PER_PORT, false);
            Tsl5Listener &l = listeners[static_cast<size_t>(k)];
            bool all = l.shows(
                [&](const Tsl5Message &m) {
                    int i = m.index - 1;
                    if (i >= 0 && i < PER_PORT &&
                        m.text == "VID::CAM" + std::to_string(output_of(k, i)))
                        shown[static_cast<size_t>(i)] = true;
                    return std::find(shown.begin(), shown.end(), false) == shown.end();
                },
                2 * UNIT_STATE_MS);
            std::string missing;
            for (int i = 0; i < PER_PORT; i++)
                if (!shown[static_cast<size_t>(i)])
                    missing += " D" + std::to_string(i + 1);
            EXPECT_TRUE(all) << "port P" << k << " never showed" << missing << "; last " << l.last
                             << "\n"
                             << unit.output();
        }
        EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    }
}
