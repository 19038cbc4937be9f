// The real binary with its front panel and changeover unit: the fake controllers on the ptys of
// logical ports 0 and 12 get the unit's first records (the changeover pair's test drives active
// and backup through the changeover unit's reports); without them the unit runs on, reports the
// silence once and tries the firmware loader only when it may. After the road's records the
// display's socket and the router's connection are listed on the panel (and the display's again
// after a restart on the stored records); a unit of a redundant pair lists its devices only
// while its changeover unit selects it; a network save taken from the panel, at once or after the
// start-up has read the interfaces back, writes the interfaces file and restarts the unit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e/reader_road.h"
#include "e2e/unit.h"
#include "peers/fake_peer.h"
#include "support/netns.h"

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

// The road's router VID on the fake SW-P-08 router and its display STUDIO::MON1, a TSL 5.0
// UDP display at index 1 reading MON1.
std::vector<std::string> road_records(int router_port, int listener_port) {
    std::vector<std::string> r = {
        swp08_router_record("VID", router_port), input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"), output_record("VID", "MON1", "005[0]", "10")};
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::MON1", "XPT(VID::MON1)"))
        r.push_back(d);
    return r;
}

TEST(FrontPanelUnit, TheRoadsDisplaySocketIsListedOnThePanel) {
    Unit unit;
    auto panel = controller(unit, "panel", "/dev/ttyXR14");
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(panel->ready() && router.ready());
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(road_records(router.port, listener.port())));
    ASSERT_TRUE(listener.shows(shows_text(1, "VID::CAM7"), 2 * UNIT_STATE_MS)) << listener.last;
    // The display's socket, sending, makes its group connected once the grace period is over.
    const std::string display = "rec <|A.a.TSL Protocol 5.0|.b.1|.c.3|.d.TSL Protocol 5.0|.h.35|"
                                ".e.TSL|.j.Port " +
                                std::to_string(listener.port()) +
                                " (UDP)|.n..1. device connected|.g.0|";
    EXPECT_TRUE(panel->wait_for(display, 1, 3 * UNIT_STATE_MS)) << panel->seen;
    // And the router's connection, by its address.
    EXPECT_TRUE(panel->wait_for("rec <|A.a.VID|.b.1|.c.0|.d.Router - VID|.h.35|.e.9|.i.SWP-08|"
                                ".j.Port " +
                                    std::to_string(router.port) +
                                    "|.k..127.000.000.001|.n..1. device connected|.g.0|",
                                1, UNIT_STATE_MS))
        << panel->seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    // Started again on the same root, the stored records give the display's entry again.
    ASSERT_TRUE(poll_until(
        [&] {
            return records_stored(unit, {"DR", "RI", "RO", "SD", "SC"});
        },
        10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    size_t again = panel->mark();
    unit.start();
    EXPECT_TRUE(panel->wait_for(display, 1, 3 * UNIT_STATE_MS, again))
        << panel->seen.substr(again) << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// One unit of a redundant pair whose partner never answers: its changeover unit selects it,
// then the partner, then it again. Its display comes from the stored records, so the display's
// port is registered while the configuration loads, before the panel's link is up.
TEST(FrontPanelUnit, OnlyTheActiveUnitListsItsDevicesOnThePanel) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.pair("10.77.43.1/24", "10.77.43.2/24"));
    ASSERT_TRUE(net.enter());
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "xover_default_mode=fail_off\n";
    cfgtool("write '" + unit.root + "/root/ZEBSYS/ZEB.ID' AI 'u:ID3'");
    cfgtool("write '" + unit.root + "/root/ZEBSYS/IP.ID' DI 'u:30a4d2b0200000000'");
    const std::string address = "127.0.0.1:" + std::to_string(listener.port()) + ",11";
    cfgtool("write '" + unit.record_path("SD.CFG") + "' SD 'u:30" + address +
            "\\x00/0010MON1\\x0033'");
    cfgtool("write '" + unit.record_path("SC.CFG") + "' SC 'u:30" + address +
            "\\x00AC(1)PAIR\\x00FFFFFFFF'");
    auto panel = controller(unit, "panel", "/dev/ttyXR14");
    auto aco = controller(unit, "aco", "/dev/ttyXR15");
    ASSERT_TRUE(panel->ready() && aco->ready());
    aco->say("status 0,0,0"); // side A, A selected, both ready
    unit.start();
    const std::string entry = "rec <|A.a.TSL Protocol 5.0|";
    ASSERT_TRUE(unit.wait_for("ZEB going active...(1)", 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(panel->wait_for(entry, 1, UNIT_STATE_MS)) << panel->seen;

    // Standby: the unit record says so, and a whole device cycle after that record lists
    // nothing. A starting unit may have shown standby before its first decision: the record
    // counted is the first after the changeover, and what the panel got before it (sent while
    // the unit was still active) is not looked at.
    size_t before = panel->mark();
    aco->say("status 2,0,0"); // B selected
    ASSERT_TRUE(unit.wait_for("ZEB going inactive...(2)", 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(panel->wait_for("|.k.A - standby|", 1, UNIT_STATE_MS, before)) << panel->seen;
    size_t standby = panel->seen.find("|.k.A - standby|", before);
    EXPECT_TRUE(panel->wait_for("|.k.A - standby|", 2, 2 * UNIT_STATE_MS, standby))
        << panel->seen.substr(standby);
    EXPECT_EQ(panel->count(entry, standby), 0u) << panel->seen.substr(standby);

    // Active again: the entry is listed again.
    aco->say("status 0,0,0");
    ASSERT_TRUE(unit.wait_for("ZEB going active...(1)", 2, UNIT_STATE_MS)) << unit.output();
    size_t active = panel->mark();
    EXPECT_TRUE(panel->wait_for(entry, 1, UNIT_STATE_MS, active)) << panel->seen.substr(active);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// A network save from the panel, taken at once on the first network card record or only once the
// start-up has read the interfaces back into the network table (just before it starts the
// control panels' port, whose line names its file): either way the file holds the new address
// and the unit restarts after its own pause.
enum class SaveTaken { AtOnce, AfterTheReadBack };

class FrontPanelSave : public testing::TestWithParam<SaveTaken> {};

TEST_P(FrontPanelSave, ANetworkSaveFromThePanelWritesTheInterfacesFileAndRestarts) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.pair("10.77.42.1/24", "10.77.42.2/24"));
    ASSERT_TRUE(net.enter());
    Unit unit;
    std::filesystem::create_directories(unit.root + "/etc/network"); // where the save writes
    auto panel = controller(unit, "panel", "/dev/ttyXR14");
    ASSERT_TRUE(panel->ready());
    unit.start();
    ASSERT_TRUE(panel->wait_for("rec <|D.a.", 1, UNIT_STATE_MS)) << panel->seen;
    if (GetParam() == SaveTaken::AfterTheReadBack) {
        ASSERT_TRUE(unit.wait_for("qemport.cpp", 1, UNIT_STATE_MS)) << unit.output();
    }

    // A new address with a gateway outside every subnet: refused, nothing written.
    panel->say("send D.c.a4d2a07|D.b.a630001");
    EXPECT_TRUE(unit.wait_for("Save and reboot not accepted! (Gateway Address  will be zeroed)", 1,
                              UNIT_STATE_MS))
        << unit.output();
    // A new address and mask with gateway 0: accepted; the refused address went nowhere.
    panel->say("send D.c.a4d2a09|D.d.fffffe00|D.b.0");
    ASSERT_TRUE(unit.wait_for("Save and reboot accepted ", 1, UNIT_STATE_MS)) << unit.output();
    auto accepted = std::chrono::steady_clock::now();
    const std::string file = "/etc/network/interfaces.new";
    EXPECT_TRUE(poll_until([&] { return !unit.output(file).empty(); }, UNIT_STATE_MS))
        << unit.output();
    std::string interfaces = unit.output(file);
    EXPECT_NE(interfaces.find("address 10.77.42.9\n\tnetmask 255.255.254.0\n"), std::string::npos)
        << interfaces;
    EXPECT_EQ(interfaces.find("10.77.42.7"), std::string::npos) << interfaces;
    EXPECT_EQ(interfaces.find("gateway"), std::string::npos) << interfaces;
    // The restart follows the unit's own 30 s pause.
    int status = unit.wait_exit(30000 + UNIT_STATE_MS);
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - accepted)
                      .count();
    ASSERT_TRUE(WIFEXITED(status)) << status << unit.output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(waited, 25000);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

INSTANTIATE_TEST_SUITE_P(Orders, FrontPanelSave,
                         testing::Values(SaveTaken::AtOnce, SaveTaken::AfterTheReadBack),
                         [](const testing::TestParamInfo<SaveTaken> &info) {
                             return info.param == SaveTaken::AtOnce ? "AtOnce" : "AfterTheReadBack";
                         });

} // namespace
