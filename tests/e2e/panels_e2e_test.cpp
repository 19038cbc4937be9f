// The control panels on the binary: a unit whose configuration text names one port with the
// fake panel's address connects to it, asks the panel for its details and sends the panel
// settings every 5 s; a panel that goes away and comes back is connected again. A variable
// profile's value list chosen on the fake panel sets its variable, gets every button sent
// again after the panel was away 8 s, and comes back after a restart of the unit. A router
// profile locked to a group opens after a login typed key by key on the panel, and a source
// chosen on it reaches the router as a connect. A text whose includes would multiply without
// end is built as far as one text may go, with one warning.
#include <crypt.h>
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

#include "e2e/console_client.h"
#include "e2e/reader_road.h"
#include "e2e/unit.h"
#include "peers/fake_peer.h"
#include "peers/fake_swp08.h"

using zeb_test::FakePeer;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

// The panel configuration text in the variables' file, with a kept ("#") variable: the panels
// start once the kept variables have been read, 10 s after the load, not after their 30 s
// wait. more: further slots.
void panel_config(const Unit &unit, const std::string &text, const std::string &more = "") {
    zeb_test::cfgtool("write '" + unit.record_path("VC.CFG") + "' VC 'u:$QEM:1\\x00" + text +
                      "\\x00' 'u:#PANELS\\x00on\\x00'" + more);
}

TEST(PanelsE2E, ConnectsToItsPanelAndKeepsItSet) {
    Unit unit;
    FakePeer fake(ZEB_FAKE_QEM_PANEL, {"127.0.0.1", "0"}, unit.root + "/fake_panel.log");
    ASSERT_TRUE(fake.ready());
    std::string text = "port=" + std::to_string(fake.port) + ",P1(ip=127.0.0.1,PROF(A(x)))";
    panel_config(unit, text);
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

// A text of a few bytes whose includes and the group after them would multiply into millions
// of items: the panel task builds what one text may, says so once, and goes on to its port.
TEST(PanelsE2E, ATextWhoseIncludesMultiplyIsStoppedWithOneWarning) {
    Unit unit;
    FakePeer fake(ZEB_FAKE_QEM_PANEL, {"127.0.0.1", "0"}, unit.root + "/fake_panel.log");
    ASSERT_TRUE(fake.ready());
    std::string text = "port=" + std::to_string(fake.port) + ",P1(ip=127.0.0.1,INC,INC,Q(INC))";
    panel_config(unit, text, " 'u:$INC\\x00A,B,INC,INC\\x00'");
    unit.start();
    // The port starts once the tree is built.
    ASSERT_TRUE(fake.wait_for("accepted", 1, UNIT_STATE_MS + 30000)) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(zeb_test::count(out, "QEM: variable $INC builds more than"), 1u) << out;
    EXPECT_EQ(zeb_test::count(out, "included too deeply"), 1u) << out;
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(zeb_test::faults(out), 0u) << out;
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
    panel_config(unit, text);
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
    panel_config(unit, text);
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

// A record body as a configuration-file slot text: bytes outside printable ASCII, the
// backslash and the quote as \xHH.
std::string slot_text(const std::string &body) {
    std::string out;
    for (unsigned char c : body) {
        char hex[8];
        if (c < 0x20 || c >= 0x7F || c == '\\' || c == '\'') {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void write_records(const Unit &unit, const std::string &code,
                   const std::vector<std::string> &bodies) {
    std::string slots;
    for (const std::string &b : bodies)
        slots += " 'u:" + slot_text(b) + "'";
    std::string out =
        zeb_test::cfgtool("write '" + unit.record_path(code + ".CFG") + "' " + code + slots);
    EXPECT_EQ(out, "") << code;
}

void write_file(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// A tap of a key of the panel's keyboard (it acts on the press).
void tap(FakePeer &fake, int button) {
    fake.say("press " + std::to_string(button));
    fake.say("release " + std::to_string(button));
}

// The host's accounts under the root: user CAM (password EGI, changed before, so no new one is
// asked for) in group OPS, and stand-ins for the account tools, so nothing of the host is
// asked or changed.
void host_accounts(const Unit &unit) {
    struct crypt_data data = {};
    const char *hash = crypt_r("EGI", "$6$zebpaneltest$", &data);
    ASSERT_NE(hash, nullptr);
    write_file(unit.root + "/etc/passwd", "CAM:x:1000:1000::/home/CAM:/bin/sh\n");
    write_file(unit.root + "/etc/shadow", std::string("CAM:") + hash + ":19000:0:99999:7:::\n");
    write_file(unit.root + "/etc/group", "CAM:x:1000:\nOPS:x:1001:CAM\n");
    for (const char *tool : {"useradd", "usermod", "userdel", "passwd"}) {
        std::string path = unit.root + "/bin/" + tool;
        write_file(path, "#!/bin/sh\necho \"$0 $*\" >> \"$ZEB_ROOT/tools.txt\"\n");
        chmod(path.c_str(), 0755);
    }
}

// Router VID (SW-P-08 at the fake) with MON1 on CAM7. The panel names router items by their
// long names, which are the router's numbers: MON1 is "5", CAM7 and CAM9 "7" and "9". The port
// has two profiles, OPEN and ROUTE (for group OPS only: a keyword holds for the items after it),
// both with destination 5, and editing off, so the buttons are fixed: the profile page OPEN on
// 0 and ROUTE on 1; the destination page back on 0, 5 on 1; the source list of the one
// destination 7 on 0 and 9 on 1 (no back). ROUTE is offered at the first
// click and the login opens at the second; user CAM and password EGI are typed by multi-tap
// (each letter the first of its key: C key 1, A key 0, M key 6, E key 2, G key 3, I key 4, key k
// on button 2 + k), enter is button 1; ROUTE then opens, 5 opens its sources, and 9 pressed
// twice (armed, then taken) reaches the router as the connect of source 9 to destination 5.
TEST(PanelsE2E, ALoginTypedOnThePanelOpensALockedRouterProfileAndItsTakeReachesTheRouter) {
    Unit unit;
    FakePeer fake(ZEB_FAKE_QEM_PANEL, {"127.0.0.1", "0"}, unit.root + "/fake_panel.log");
    ASSERT_TRUE(fake.ready());
    zeb_test::FakeSwp08 router(ZEB_FAKE_SWP08, {"5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    host_accounts(unit);
    if (testing::Test::HasFatalFailure())
        return;
    write_records(unit, "DR", {zeb_test::swp08_router_record("VID", router.port).substr(2)});
    write_records(unit, "RI",
                  {zeb_test::input_record("VID", "CAM7", "007[0]").substr(2),
                   zeb_test::input_record("VID", "CAM9", "009[0]").substr(2)});
    write_records(unit, "RO", {zeb_test::output_record("VID", "MON1", "005[0]", "10").substr(2)});
    std::string text = "port=" + std::to_string(fake.port) +
                       ",P1(ip=127.0.0.1,edit=0,OPEN(5),access=OPS,ROUTE(5))";
    // Takes to real routers are allowed from the end of the configuration load, not a minute
    // after the start.
    panel_config(unit, text, " 'u:_SYSVAR_ROUTEROC_TAKE\\x00immediate\\x00'");
    unit.start();
    ASSERT_TRUE(fake.wait_for("accepted", 1, UNIT_STATE_MS + 30000)) << unit.output();
    fake.say("status 0");
    ASSERT_TRUE(fake.wait_for("details", 1, 10000)) << fake.seen;
    fake.say("detail CD:255");
    ASSERT_TRUE(fake.wait_for("image 0 ", 1, 10000)) << fake.seen;
    settle(fake, 1500);

    // ROUTE offered at the first click, the login dialogue opened at the second; the unit takes
    // the panel's frames in order, so the keys follow at once.
    click(fake, 1);
    click(fake, 1);
    for (int b : {3, 2, 8})
        tap(fake, b);
    click(fake, 1);
    for (int b : {4, 5, 6})
        tap(fake, b);
    click(fake, 1);
    ASSERT_TRUE(unit.wait_for("QEM[0] P1 - user CAM log in", 1, 10000))
        << (fake.mark(), fake.seen) << unit.output();
    // The offered profile opened on its destination page.
    ASSERT_TRUE(eventually([&] { return stored_panel_state(unit.root, "P1") == 1; }, 10000))
        << unit.output();
    click(fake, 1);
    ASSERT_TRUE(eventually([&] { return stored_panel_state(unit.root, "P1") == 6; }, 10000))
        << unit.output();
    size_t at = router.mark();
    click(fake, 1);
    click(fake, 1);
    EXPECT_TRUE(router.wait_for("rx 82 00 00 00 05 00 09", 1, 10000, at))
        << router.seen.substr(at) << unit.output();
    EXPECT_EQ(unit.output().find("EGI"), std::string::npos) << "the password is never logged";
    EXPECT_EQ(zeb_test::faults(unit.output()), 0u) << unit.output();
}

} // namespace
