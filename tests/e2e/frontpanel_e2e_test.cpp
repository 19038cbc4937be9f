// The real binary with its front panel and changeover unit: the fake controllers on the ptys of
// logical ports 0 and 12 get the unit's first records (the changeover pair's test drives active
// and backup through the changeover unit's reports); without them the unit runs on, reports the
// silence once and tries the firmware loader only when it may.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e/unit.h"
#include "peers/fake_peer.h"

using namespace zeb_test;

namespace {

std::unique_ptr<FakePeer> controller(Unit &unit, const char *mode, const char *device) {
    std::filesystem::create_directories(unit.root + "/dev");
    return std::make_unique<FakePeer>(
        ZEB_FAKE_FRONTPANEL, std::vector<std::string>{"--mode", mode, "--link", unit.root + device},
        unit.root + "/" + mode + ".txt");
}

TEST(FrontPanelUnit, TheControllersGetTheUnitsFirstRecords) {
    Unit unit;
    auto panel = controller(unit, "panel", "/dev/ttyXR14");
    auto aco = controller(unit, "aco", "/dev/ttyXR15");
    ASSERT_TRUE(panel->ready() && aco->ready());
    aco->say("status 0,0,0"); // side A, A selected, both ready
    unit.start();
    // The unit, network card and version records within 10 s of the panel's first contact.
    for (const char *record : {"rec <|A.a..ZEB|", "rec <|D.a.", "rec >|Z.c.1|"})
        EXPECT_TRUE(panel->wait_for(record, 1, 10000)) << record << "\n" << panel->seen;
    // The changeover port gets its own unit record.
    EXPECT_TRUE(aco->wait_for("rec >|P.b.", 1, 15000)) << aco->seen;
    EXPECT_EQ(count(unit.output(), "No answer from the front panel"), 0u) << unit.output();
}

TEST(FrontPanelUnit, WithoutControllersTheUnitRunsAndTriesTheLoaderOnlyWhenAllowed) {
    Unit with_loader, without_loader;
    std::ofstream(without_loader.root + "/root/ZEBSYS/ZEBARG.TXT") << "uipbootloader=off\n";
    with_loader.start();
    without_loader.start();
    for (Unit *u : {&with_loader, &without_loader}) {
        // Silent for 10 s after the start: reported, once.
        EXPECT_TRUE(u->wait_for("No answer from the front panel", 1, UNIT_STATE_MS)) << u->output();
    }
    EXPECT_TRUE(
        with_loader.wait_for("Error opening panel controller firmware file", 1, UNIT_STATE_MS))
        << with_loader.output();
    // Another silent period of both ports passes without a second report.
    EXPECT_TRUE(with_loader.wait_for("Error opening panel controller firmware file", 4, 90000))
        << with_loader.output();
    EXPECT_EQ(count(with_loader.output(), "No answer from the front panel"), 1u);
    EXPECT_EQ(count(without_loader.output(), "Error opening panel controller firmware file"), 0u)
        << without_loader.output();
    EXPECT_EQ(kill(with_loader.pid, 0), 0); // still running
}

} // namespace
