// The control panels on the binary: a unit whose configuration text names one port with the
// fake panel's address connects to it, asks the panel for its details and sends the panel
// settings every 5 s; a panel that goes away and comes back is connected again.
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "peers/fake_peer.h"

using zeb_test::FakePeer;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

TEST(PanelsE2E, ConnectsToItsPanelAndKeepsItSet) {
    Unit unit;
    FakePeer fake(ZEB_FAKE_QEM_PANEL, {"127.0.0.1", "0"}, unit.root + "/fake_panel.log");
    ASSERT_TRUE(fake.ready());
    std::string text = "port=" + std::to_string(fake.port) + ",P1(ip=127.0.0.1,PROF(A(x)))";
    zeb_test::cfgtool("write '" + unit.record_path("VC.CFG") + "' VC 'u:$QEM:1\\x00" + text +
                      "\\x00'");
    unit.start();
    ASSERT_TRUE(fake.wait_for("accepted", 1, UNIT_STATE_MS + 30000)) << unit.output();
    fake.say("status 0");
    EXPECT_TRUE(fake.wait_for("details", 1, 10000)) << fake.seen;
    fake.say("detail CD:255");
    // The settings every 5 s: the filter of the buttons the display pass gave an action (the
    // profile page's items and the knob) and the panel settings.
    size_t at = fake.mark();
    EXPECT_TRUE(fake.wait_for("settings 0 0", 1, 12000, at)) << fake.seen;
    EXPECT_GE(fake.count("filter 000F 01", at), 1u) << fake.seen.substr(at);
    // The panel goes away and comes back: the unit connects again.
    fake.say("close");
    ASSERT_TRUE(fake.wait_for("closed", 1, 5000));
    fake.say("open");
    ASSERT_TRUE(fake.wait_for("listening", 1, 5000));
    EXPECT_TRUE(fake.wait_for("accepted", 2, 30000)) << fake.seen;
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(zeb_test::faults(unit.output()), 0u) << unit.output();
}

} // namespace
