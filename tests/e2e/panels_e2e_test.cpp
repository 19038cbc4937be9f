// The control panels on the binary: a unit whose configuration text names one port with the
// fake panel's address connects to it, asks the panel for its details and sends the panel
// settings every 5 s; a panel that goes away and comes back is connected again. A variable
// profile's value list chosen on the fake panel sets its variable, gets every button sent
// again after the panel was away 8 s, and comes back after a restart of the unit.
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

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

// What the fake panel printed last per button, for lines "<what> <button> <rest>".
std::map<int, std::string> last_of(const std::string &seen, size_t from, const char *what) {
    std::map<int, std::string> last;
    std::istringstream in(seen.substr(from));
    std::string line, word;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        int button;
        if (words >> word && word == what && words >> button) {
            std::string rest;
            std::getline(words, rest);
            last[button] = rest;
        }
    }
    return last;
}

// The colour of a button without its duration ("R G B").
std::string rgb(const std::string &color) {
    return color.substr(0, color.find_last_of(' '));
}

int stored_panel_state(const std::string &root, const char *port) {
    for (auto &e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().filename() != "QEMSTATE.BIN")
            continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), {});
        for (size_t at = 24; at + 156 <= bytes.size(); at += 156)
            if (std::string(bytes.c_str() + at) == port) {
                int32_t state;
                memcpy(&state, bytes.data() + at + 30, 4);
                return state;
            }
    }
    return -1;
}

bool eventually(const std::function<bool()> &cond, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void settle(FakePeer &fake, int ms = 700) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    fake.mark();
}

void click(FakePeer &fake, int button) {
    fake.say("press " + std::to_string(button));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake.say("release " + std::to_string(button));
}

TEST(PanelsE2E, AValueListSetsItsVariableAndComesBackAfterARestart) {
    constexpr int PS_VC_VALLIST = 9;
    Unit unit;
    FakePeer fake(ZEB_FAKE_QEM_PANEL, {"127.0.0.1", "0"}, unit.root + "/fake_panel.log");
    ASSERT_TRUE(fake.ready());
    std::string text = "port=" + std::to_string(fake.port) +
                       ",P1(ip=127.0.0.1,operation=v,VARS(MODE(DAY,NIGHT,DUSK)),OTHER(X(a,b,c)))";
    zeb_test::cfgtool("write '" + unit.record_path("VC.CFG") + "' VC 'u:$QEM:1\\x00" + text +
                      "\\x00'");
    unit.start();
    auto connect = [&](size_t n) {
        ASSERT_TRUE(fake.wait_for("accepted", n, UNIT_STATE_MS + 30000)) << fake.seen;
        fake.say("status 0");
        ASSERT_TRUE(fake.wait_for("details", n, 10000)) << fake.seen;
        fake.say("detail CD:255");
    };
    connect(1);
    ASSERT_TRUE(fake.wait_for("image 1 ", 1, 10000)) << fake.seen;
    settle(fake, 1500);
    // The profile VARS (its page has back on button 0), then MODE: three values, so a click
    // opens its list, DAY NIGHT DUSK on buttons 0-2 (one destination: no back).
    size_t at = fake.mark();
    click(fake, 0);
    settle(fake);
    click(fake, 1);
    ASSERT_TRUE(
        eventually([&] { return stored_panel_state(unit.root, "P1") == PS_VC_VALLIST; }, 10000))
        << (fake.mark(), fake.seen.substr(at));
    settle(fake);
    std::map<int, std::string> colors = last_of(fake.seen, at, "color");
    std::string day = rgb(colors[0]), night = rgb(colors[1]);
    ASSERT_NE(day, night) << "the value the variable holds is lit: " << fake.seen.substr(at);
    // NIGHT chosen: it takes the lit colour and DAY gives it up.
    at = fake.mark();
    click(fake, 1);
    ASSERT_TRUE(eventually(
        [&] {
            fake.mark();
            auto now = last_of(fake.seen, at, "color");
            return now.count(1) && rgb(now[1]) == day && now.count(0) && rgb(now[0]) == night;
        },
        5000))
        << fake.seen.substr(at);
    settle(fake);
    std::map<int, std::string> page = last_of(fake.seen, 0, "image");

    // The panel away for 8 s and back: every button is sent again.
    fake.say("close");
    ASSERT_TRUE(fake.wait_for("closed", 1, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(8500));
    at = fake.mark();
    fake.say("open");
    ASSERT_TRUE(fake.wait_for("listening", 1, 5000));
    connect(2);
    ASSERT_TRUE(eventually(
        [&] {
            fake.mark();
            return last_of(fake.seen, at, "image").size() == 16 &&
                   last_of(fake.seen, at, "color").size() == 16;
        },
        15000))
        << fake.seen.substr(at);
    EXPECT_EQ(last_of(fake.seen, at, "image"), page);

    // Stopped and started again on the same root: the port comes back on the value list.
    kill(unit.pid, SIGKILL);
    ASSERT_NE(unit.wait_exit(10000), -1);
    at = fake.mark();
    unit.start();
    connect(3);
    ASSERT_TRUE(eventually(
        [&] {
            fake.mark();
            auto again = last_of(fake.seen, at, "image");
            for (int b = 0; b <= 2; b++)
                if (again[b] != page[b])
                    return false;
            return true;
        },
        20000))
        << fake.seen.substr(at);
    EXPECT_EQ(stored_panel_state(unit.root, "P1"), PS_VC_VALLIST);
    EXPECT_EQ(zeb_test::faults(unit.output()), 0u) << unit.output();
}

// A system profile on the binary: its items come from the unit's status menu, the page opened
// on the fake panel shows them and keeps refreshing them without stopping the unit.
TEST(PanelsE2E, TheSystemPageShowsTheUnitsStatusItems) {
    constexpr int PS_SYS_LIST = 14;
    Unit unit;
    FakePeer fake(ZEB_FAKE_QEM_PANEL, {"127.0.0.1", "0"}, unit.root + "/fake_panel.log");
    ASSERT_TRUE(fake.ready());
    std::string text =
        "port=" + std::to_string(fake.port) + ",P1(ip=127.0.0.1,operation=system,SYS(.*))";
    zeb_test::cfgtool("write '" + unit.record_path("VC.CFG") + "' VC 'u:$QEM:1\\x00" + text +
                      "\\x00'");
    unit.start();
    ASSERT_TRUE(fake.wait_for("accepted", 1, UNIT_STATE_MS + 30000)) << fake.seen;
    fake.say("status 0");
    ASSERT_TRUE(fake.wait_for("details", 1, 10000)) << fake.seen;
    fake.say("detail CD:255");
    ASSERT_TRUE(fake.wait_for("image 0 ", 1, 10000)) << fake.seen;
    settle(fake, 1500);
    std::string blank(512, '0');
    std::string profile_button = last_of(fake.seen, 0, "image")[0];
    size_t at = fake.mark();
    click(fake, 0);
    ASSERT_TRUE(
        eventually([&] { return stored_panel_state(unit.root, "P1") == PS_SYS_LIST; }, 10000))
        << (fake.mark(), fake.seen.substr(at));
    // Back is hidden (one profile): the unit's own group is the first button.
    ASSERT_TRUE(eventually(
        [&] {
            fake.mark();
            auto now = last_of(fake.seen, at, "image");
            return now.count(0) && now[0] != " " + blank && now[0] != profile_button;
        },
        5000))
        << fake.seen.substr(at);
    // Refreshed every second for a while: the unit keeps running and answering the panel.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    at = fake.mark();
    EXPECT_TRUE(fake.wait_for("settings 0 0", 1, 12000, at)) << fake.seen.substr(at);
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(zeb_test::faults(unit.output()), 0u) << unit.output();
}

} // namespace
