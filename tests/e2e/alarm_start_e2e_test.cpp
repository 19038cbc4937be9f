// A start of the real binary with a port of TSL 5.0 displays showing "ALX" texts of alarm
// controller CAM1 (a fake bus master on the pty of the unit's bus router): once CAM1 is walked
// every display shows its expression's state, both when the master answers at once and when it
// holds back the channel status report, which alone changes no status, until the displays have
// shown what the walk's statuses gave and the unit has asked for the report a few times more.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

#if defined(ZEB_ALARM_MASTER)

namespace {

// More than the five displays the identity phase sends, and so many that the tally task's
// background walk, a display every half second or so, takes half a minute to pass them all.
constexpr int DISPLAYS = 64;
// From the report to every display showing it: one request cycle of the unit's (500 ms), a
// poll of the master's and an evaluation.
constexpr int REPORT_SHOWN_MS = 10000;

// The texts of CAM1's walked state (VIDEO's SIG1 with LOSS and FREEZE active): the active
// conditions, their count, the first of SIG1's, one condition's own status.
struct Shown {
    const char *expression, *text;
};
constexpr Shown SHOWN[] = {
    {"AC(1)ALX(CAM1,,,,A,D,,,)", "LOSSFREEZE"},
    {"AC(1)ALX(CAM1,#1,,,A,,,,)", "2"},
    {"AC(1)ALX(CAM1,#1,#1,,A,D,,1,)", "LOSS"},
    {"AC(1)ALX(CAM1,#1,#1,#2,A,5,,,)", "ACTV"},
};

const Shown &shown_of(int display) {
    return SHOWN[static_cast<size_t>(display) % std::size(SHOWN)];
}

// Router ALMU of row 19 on port 3 (the unit's own station on the bus at ttyXR8), its output CAM1
// (the controller), and displays 1-DISPLAYS.
std::vector<std::string> records(int listener_port) {
    std::vector<std::string> r = {
        "DR13"
        "00000001"
        "00000000"
        "13"
        "010"
        "010"
        "ALMU\0\0"s,
        output_record("ALMU", "CAM1", "CAM1"),
    };
    for (int i = 0; i < DISPLAYS; i++)
        for (const std::string &d :
             tsl5_display_records(listener_port, i + 1, "STUDIO::ALM" + std::to_string(i + 1),
                                  shown_of(i).expression))
            r.push_back(d);
    return r;
}

std::string missing(const std::vector<bool> &done) {
    std::string m;
    for (size_t i = 0; i < done.size(); i++)
        if (!done[i])
            m += " " + std::to_string(i + 1);
    return m;
}

} // namespace

TEST(AlarmStartE2e, EveryDisplayShowsItsTextOnceTheControllerIsWalked) {
    struct Case {
        const char *name;
        bool report_held; // the channel status report comes only after the walk was shown
    } cases[] = {{"answered at once", false}, {"channel status report held", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Unit unit;
        FakePeer master(ZEB_ALARM_MASTER, {"pty", unit.root + "/dev/ttyXR8", "echo", "CAM1@131.7"},
                        unit.root + "/fake.txt");
        ASSERT_TRUE(master.ready()) << master.seen;
        if (c.report_held) {
            master.say("chnlsts hold");
            ASSERT_TRUE(master.wait_for("ok chnlsts hold", 1, 5000)) << master.seen;
        }
        Tsl5Listener listener;
        ASSERT_TRUE(listener.ok());
        unit.start();
        ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002";
        ASSERT_TRUE(ConsoleClient().send(records(listener.port())));
        std::vector<bool> right(DISPLAYS, false);
        auto shows_its_text = [&](const Tsl5Message &m) {
            if (m.index >= 1 && m.index <= DISPLAYS)
                right[static_cast<size_t>(m.index - 1)] = m.text == shown_of(m.index - 1).text;
            return std::find(right.begin(), right.end(), false) == right.end();
        };
        if (c.report_held) {
            // A condition's own status is shown from the walk: every display was evaluated
            // after it once its "ACTV" came. The unit asks for the report each request cycle.
            auto walked = [&] {
                for (int i = 0; i < DISPLAYS; i++)
                    if (std::string(shown_of(i).text) == "ACTV" && !right[static_cast<size_t>(i)])
                        return false;
                return true;
            };
            bool shown = listener.shows(
                [&](const Tsl5Message &m) {
                    shows_its_text(m);
                    return walked();
                },
                3 * UNIT_STATE_MS);
            ASSERT_TRUE(shown) << "the walk was not shown; last " << listener.last << "\n"
                               << master.seen << "\n"
                               << unit.output();
            size_t mark = master.mark();
            ASSERT_TRUE(master.wait_for("03 4E 00", 4, UNIT_STATE_MS, mark)) << master.seen;
            master.say("chnlsts answer");
        }
        // The walk takes a request per request cycle: some twenty of them. The report changes
        // no status, and it is shown at once all the same, not when the background walk comes.
        bool all =
            listener.shows(shows_its_text, c.report_held ? REPORT_SHOWN_MS : 3 * UNIT_STATE_MS);
        EXPECT_TRUE(all) << "displays" << missing(right) << " never showed their text; last "
                         << listener.last << "\nthe master printed:\n"
                         << master.seen << "\n"
                         << unit.output();
        EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    }
}

#endif
