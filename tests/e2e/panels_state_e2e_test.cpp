// A panel port's state over a restart of the binary: a profile opened on the fake panel is
// written to the state file a second later, and the unit started again on the same root shows
// the panel that page again, not the profile page it starts with.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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

// The last image the fake panel received for each button in what it printed from `from` on.
std::map<int, std::string> images(const std::string &seen, size_t from) {
    std::map<int, std::string> last;
    std::istringstream in(seen.substr(from));
    std::string line;
    while (std::getline(in, line)) {
        int button;
        char hex[520];
        if (sscanf(line.c_str(), "image %d %519s", &button, hex) == 2)
            last[button] = hex;
    }
    return last;
}

// The panel state stored for the port, -1 while there is none.
int stored_panel_state(const std::string &root, const char *port) {
    for (auto &e : std::filesystem::recursive_directory_iterator(root)) {
        if (e.path().filename() != "QEMSTATE.BIN")
            continue;
        std::ifstream f(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), {});
        // Header of 24 bytes, then records: a name of 30, the state of 124, a CRC of 2.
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

void connect(FakePeer &fake, size_t accepted) {
    ASSERT_TRUE(fake.wait_for("accepted", accepted, UNIT_STATE_MS + 30000)) << fake.seen;
    fake.say("status 0");
    ASSERT_TRUE(fake.wait_for("details", accepted, 10000)) << fake.seen;
    fake.say("detail CD:255");
}

TEST(PanelsStateE2E, TheOpenedProfileComesBackAfterARestart) {
    Unit unit;
    FakePeer fake(ZEB_FAKE_QEM_PANEL, {"127.0.0.1", "0"}, unit.root + "/fake_panel.log");
    ASSERT_TRUE(fake.ready());
    std::string text = "port=" + std::to_string(fake.port) +
                       ",P1(ip=127.0.0.1,NEWS(CAM1,CAM2),SPORT(VT1,VT2,VT3))";
    // A kept ("#") variable: the panels start once the kept variables have been read, 10 s
    // after the load, not after their 30 s wait.
    zeb_test::cfgtool("write '" + unit.record_path("VC.CFG") + "' VC 'u:$QEM:1\\x00" + text +
                      "\\x00' 'u:#PANELS\\x00on\\x00'");
    unit.start();
    connect(fake, 1);
    // The profile page, then the first profile opened.
    ASSERT_TRUE(fake.wait_for("image 1 ", 1, 10000)) << fake.seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    fake.mark();
    std::map<int, std::string> profiles = images(fake.seen, 0);
    size_t at = fake.mark();
    fake.say("press 0");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fake.say("release 0");
    ASSERT_TRUE(eventually([&] { return stored_panel_state(unit.root, "P1") == 1; }, 10000))
        << (fake.mark(), fake.seen.substr(at));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fake.mark();
    std::map<int, std::string> page = images(fake.seen, at);
    ASSERT_FALSE(page.empty()) << fake.seen.substr(at);
    bool changed = false;
    for (const auto &[button, image] : page)
        changed = changed || profiles[button] != image;
    ASSERT_TRUE(changed) << "the profile's page looks like the profile page";

    // Stopped and started again on the same root: every button shows the page it showed.
    kill(unit.pid, SIGKILL);
    ASSERT_NE(unit.wait_exit(10000), -1);
    at = fake.mark();
    unit.start();
    connect(fake, 2);
    ASSERT_TRUE(eventually(
        [&] {
            fake.mark();
            std::map<int, std::string> again = images(fake.seen, at);
            for (const auto &[button, image] : page)
                if (again[button] != image)
                    return false;
            return true;
        },
        20000))
        << fake.seen.substr(at);
    EXPECT_EQ(zeb_test::faults(unit.output()), 0u) << unit.output();
}

} // namespace
