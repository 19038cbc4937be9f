// Router output control in the real binary: it starts its start-up task with the unit, and a
// "VC" record that asks for immediate takes ends the take hold-off as soon as the
// configuration has loaded instead of a minute later. Records sent on the console port:
// outputs that read each other settle, and "OC" records come and go without a leak.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "support/udp_peer.h"

using zeb_test::cfgtool;
using zeb_test::ConsoleClient;
using zeb_test::count;
using zeb_test::EXTPORT_STARTED;
using zeb_test::faults;
using zeb_test::LOAD_DONE;
using zeb_test::Peer;
using zeb_test::swp08_router_record;
using zeb_test::take;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;
using namespace std::string_literals;

namespace {

// Starts the unit and waits until its console port is its own.
void start_with_console(Unit &unit, std::vector<std::string> args = {}) {
    unit.start(args);
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
}

// Virtual router V of this unit (digit 1), 16 outputs and inputs.
const std::string DR_V = "DR1"
                         "0"
                         "0a000001"
                         "00000000"
                         "00"
                         "010"
                         "010"
                         "V\0\0"s;

std::string oc(const std::string &router, const std::string &output, const std::string &text) {
    return "OC" + router + '\0' + output + '\0' + text + '\0';
}

// Fatal reports and sanitizer reports in what the unit wrote.
// Datagrams the listener receives within ms.
size_t packets_within(const Peer &listener, int ms) {
    size_t n = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
        if (take(listener.fd, 50) != "<none>")
            n++;
    return n;
}

const std::string STARTED = "router_control_startup_task created.";
const std::string ALLOWED = "Non-virtual takes allowed ";

TEST(RouterControl, StartUpTaskIsCreatedWithTheUnit) {
    Unit unit;
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(count(out, STARTED), 1u) << out;
    EXPECT_LT(out.find(STARTED), out.find(LOAD_DONE)) << out;
    // The default hold-off is a minute: takes are not allowed yet.
    EXPECT_EQ(count(out, ALLOWED), 0u) << out;
}

TEST(RouterControl, ImmediateTakesEndTheHoldOffOnceTheConfigurationHasLoaded) {
    Unit unit;
    cfgtool("write '" + unit.record_path("VC.CFG") +
            "' VC 'u:_SYSVAR_ROUTEROC_TAKE\\0immediate\\0'");
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(unit.wait_for(ALLOWED, 1, 5000)) << unit.output();
    usleep(1500 * 1000); // a second report would follow within this
    std::string out = unit.output();
    EXPECT_EQ(count(out, ALLOWED), 1u) << out;
    EXPECT_LT(out.find(LOAD_DONE), out.find(ALLOWED)) << out;
}

// A controlled output of a virtual router from the files: set up (told by the set-up trace,
// flag 15 with verbosity 8) and evaluated with the unit running on, no fault reported.
TEST(RouterControl, OutputControlRecordFromTheFilesIsLoadedWithoutAFault) {
    Unit unit;
    // Unit 1, port 0, address 10.0.0.1, model 0 (virtual), 16 outputs and inputs.
    cfgtool("write '" + unit.record_path("DR.CFG") + "' DR 'u:1" + "00a000001" + "00000000" + "00" +
            "010010" + "V\\0\\0'");
    cfgtool("write '" + unit.record_path("OC.CFG") + "' OC 'u:V\\0O1\\0I1\\0'");
    unit.start({"debug_flag=15,on", "debug_verbosity=8"});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    usleep(1000 * 1000);
    std::string out = unit.output();
    EXPECT_EQ(count(out, "ROC setup V::O1 [I1] changed record 0"), 1u) << out;
    EXPECT_EQ(kill(unit.pid, 0), 0) << out;
    EXPECT_EQ(count(out, "FATAL"), 0u) << out;
    // The platform has no FTP server, and its start call says so as a software report at
    // every start; any other is a fault of the load.
    EXPECT_EQ(count(out, "SOFTWARE") - count(out, "SOFTWARE: FtpStartServer"), 0u) << out;
}

} // namespace

namespace {

const std::string LOOP = "ROC infinite loop";
// How long the unit has to settle, and the window it is then watched over.
constexpr int SETTLE_MS = 2000;
constexpr int WINDOW_MS = 2000;

// Waits for the display's first packet (its driver starts sending some seconds after the unit
// does), then gives the unit time to settle and watches it over a window: it sends the display
// its regular refreshes (8 in 2 s) and at most a bounded round of changes, and uses at most a
// fifth of one core (looping it sends thousands of packets and uses one and a half cores).
void expect_quiet(Unit &unit, const Peer &listener) {
    ASSERT_NE(take(listener.fd, 2 * UNIT_STATE_MS), "<none>") << unit.output();
    usleep(SETTLE_MS * 1000);
    long cpu = unit.cpu_ms();
    size_t packets = packets_within(listener, WINDOW_MS);
    cpu = unit.cpu_ms() - cpu;
    EXPECT_LE(packets, 40u);
    EXPECT_LT(cpu, WINDOW_MS / 5) << "ms of CPU in " << WINDOW_MS << " ms";
}

// Whether the record file of the code holds n used records.
bool records_stored(const Unit &unit, const std::string &code, size_t n) {
    std::string dump = cfgtool("dump '" + unit.record_path(code + ".CFG") + "' " + code);
    return count(dump, "used length=") == n;
}

} // namespace

// Two controlled outputs of a virtual router, each reading the other, sent while the unit runs:
// after ten changes the last state is kept, the loop is reported once, and the unit (and the
// display that reads one of them) goes quiet; the same after a restart from the stored records.
TEST(RouterControl, OutputsThatReadEachOtherSettleAndStaySettledAfterARestart) {
    Unit unit;
    Peer listener;
    ASSERT_GE(listener.fd, 0);
    const std::string address = "127.0.0.1:" + std::to_string(listener.port) + ",11";
    start_with_console(unit);
    {
        ConsoleClient console;
        ASSERT_TRUE(console.ok());
        ASSERT_TRUE(console.send({
            DR_V,
            // A TSL 5.0 UDP display at index 1 showing what O6 carries.
            "SD10" + address +
                "\0/0010STUDIO::O6\0"
                "33"s,
            "SC10" + address + "\0XPT(V::O6)\0FFFFFFFF"s,
            oc("V", "O6", "XPT(V::O7)"),
            oc("V", "O7", "IF(EQ(XPT(V::O6),I1),I2,I1)"),
        }));
    }
    ASSERT_TRUE(unit.wait_for(LOOP, 1, UNIT_STATE_MS)) << unit.output();
    expect_quiet(unit, listener);
    std::string out = unit.output();
    EXPECT_EQ(count(out, LOOP), 1u) << out;
    EXPECT_EQ(faults(out), 0u) << out;

    // Stopped once the records are kept, started again on them: no loop comes back.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(UNIT_STATE_MS);
    while (!records_stored(unit, "OC", 2) && std::chrono::steady_clock::now() < until)
        usleep(100 * 1000);
    ASSERT_TRUE(records_stored(unit, "OC", 2));
    kill(unit.pid, SIGTERM);
    ASSERT_NE(unit.wait_exit(UNIT_STATE_MS), -1);
    while (take(listener.fd, 100) != "<none>") {
    }
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    expect_quiet(unit, listener);
    out = unit.output();
    EXPECT_LE(count(out, LOOP), 1u) << out;
    EXPECT_EQ(faults(out), 0u) << out;
}

// "OC" records of a real router made and taken away (a text without the take prefix takes the
// record away) 9,000 times: each record gives back its variable name space, so the unit runs
// on where the store of name spaces (8,192) once ran out and stopped it.
TEST(RouterControl, ControlRecordsMadeAndTakenAwayNineThousandTimesLeaveTheUnitRunning) {
    constexpr int PAIRS = 9000;
    Unit unit;
    // The set-up trace (flag 15, verbosity 8) tells when the last record has been handled.
    start_with_console(unit, {"debug_flag=15,on", "debug_verbosity=8"});
    // Router R of this unit, an SW-P-08 router on a loopback port nobody listens on.
    const std::string dr_r = swp08_router_record("R", 1);
    std::vector<std::string> records = {dr_r, DR_V};
    for (int i = 0; i < PAIRS; i++) {
        records.push_back(oc("R", "O1", "sv(*RE,ROC_TAKE)I1"));
        records.push_back(oc("R", "O1", "I1"));
    }
    records.push_back(oc("V", "END", "I1"));
    {
        ConsoleClient console;
        ASSERT_TRUE(console.ok());
        ASSERT_TRUE(console.send(records));
    }
    const std::string made = "ROC setup R::O1 [sv(*RE,ROC_TAKE)I1] changed";
    EXPECT_TRUE(unit.wait_for("ROC setup V::END [I1] changed", 1, 6 * UNIT_STATE_MS))
        << count(unit.output(), made) << " of " << PAIRS << " made";
    EXPECT_EQ(count(unit.output(), made), static_cast<size_t>(PAIRS));
    EXPECT_TRUE(unit.running());
    std::string out = unit.output();
    EXPECT_EQ(faults(out), 0u) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
}
