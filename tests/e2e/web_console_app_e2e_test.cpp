// The web console's browser application in the system Chromium, against the real binary on a
// temporary root in the test's own network namespace, configured as the demo is: the simulated
// SW-P-08 router DEMO (its monitors move on every 2 s), the TSL 5.0 switcher VISION and five
// TSL 5.0 displays on UDP 127.0.0.1:18900. The browser's side is web/browser/console_road.js
// (playwright-core over Chromium), which plays the switcher and hears the displays itself; this
// side starts the unit and the router, restarts the unit and sends records when the road asks.
// The screenshots land in the unit's temporary root, gone with it, and in $ZEB_SHOTS_COPY when
// it is set.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "e2e/web_client.h"
#include "peers/fake_peer.h"

using namespace zeb_test;

namespace {

namespace fs = std::filesystem;

const std::string ADMIN_PASSWORD = "Adm1n-console";

std::string shell_word(const std::string &word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

const std::string NUL(1, '\0');

// The demo's configuration: router DEMO (4 x 4) on the fake router, switcher VISION with its
// program output, four monitor displays and the program display.
std::vector<std::string> demo_records() {
    std::vector<std::string> r;
    r.push_back("DR10"
                "7f000001"
                "00000000"
                "51"
                "004"
                "004"
                "DEMO" +
                NUL + ":14843" + NUL);
    for (int n = 1; n <= 4; n++) {
        std::string d = std::to_string(n);
        r.push_back("RIDEMO" + NUL + "CAM" + d + NUL + "00" + d + "[0]" + NUL);
        r.push_back("RODEMO" + NUL + "MON" + d + NUL + "00" + d + "[0]" + NUL + "10");
    }
    for (int n = 1; n <= 4; n++) {
        std::string d = std::to_string(n);
        std::string address = "127.0.0.1:18900," + d + "1";
        r.push_back("SD10" + address + NUL + "/0010STUDIO::MON" + d + NUL + "33");
        r.push_back("SC10" + address + NUL + "IF(EQ(XPT(DEMO::MON" + d +
                    "),DEMO::CAM1),AC(1),AC(2))XPT(DEMO::MON" + d + ")" + NUL + "FFFFFFFF");
    }
    r.push_back("DR10"
                "7f000001"
                "00000000"
                "62"
                "010"
                "010"
                "VISION" +
                NUL + ":18931" + NUL);
    r.push_back("ROVISION" + NUL + "PGM01" + NUL + "PGM01" + NUL + "20");
    r.push_back("SD10"
                "127.0.0.1:18900,51" +
                NUL + "/0010STUDIO::PROGRAM" + NUL + "33");
    r.push_back("SC10"
                "127.0.0.1:18900,51" +
                NUL + "IF(LEN(XPT(VISION::PGM01)),AC(1),AC(0))XPT(VISION::PGM01)" + NUL +
                "FFFFFFFF");
    return r;
}

// The "SOFTWARE:" lines of a unit's output but the one of every start (the unit has no FTP
// server to start).
size_t software_faults(const std::string &out) {
    return count(out, "SOFTWARE:") - count(out, "SOFTWARE: FtpStartServer");
}

class WebConsoleApp : public ::testing::Test {
protected:
    Unit unit;
    std::unique_ptr<FakePeer> router;
    pid_t road_pid = -1;

    void SetUp() override {
        std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT")
            << admin_password_argument(ADMIN_PASSWORD) << "\n";
        fs::create_directories(unit.root + "/tmp");
        router = std::make_unique<FakePeer>(ZEB_FAKE_SWP08,
                                            std::vector<std::string>{"14843", "--demo=2"},
                                            unit.root + "/router.txt");
        start_unit();
        ConsoleClient console;
        ASSERT_TRUE(console.ok());
        ASSERT_TRUE(console.send(demo_records()));
    }

    void start_unit() {
        unit.start();
        // The road holds the unit stopped for a while to be a slow unit.
        std::ofstream(unit.root + "/unit.pid") << unit.pid;
        ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    }

    void TearDown() override {
        if (road_pid > 0) {
            kill(road_pid, SIGKILL);
            waitpid(road_pid, nullptr, 0);
        }
        // Every browser ran on a profile under the root: none may still run once its road ended.
        std::string left;
        poll_until(
            [&] {
                left = browsers_left();
                return left.empty();
            },
            10000);
        EXPECT_EQ(left, "");
        std::string out = unit.output();
        EXPECT_EQ(faults(out), 0u) << out;
        EXPECT_EQ(software_faults(out), 0u) << out;
    }

    // The command lines of the processes that run on a profile under the root.
    std::string browsers_left() const {
        std::string left;
        for (const std::string &cmdline : processes_naming(unit.root + "/tmp"))
            left += cmdline.substr(0, 200) + "\n";
        return left;
    }

    // Starts the browser's road in the background, its output to road.txt in the root.
    void road_start(const std::string &road, const std::string &script = "console_road.js",
                    const std::string &more = "") {
        expect_browser_slot();
        std::string command =
            "cd " + shell_word(unit.root) + " && TMPDIR=" + shell_word(unit.root + "/tmp") +
            " NODE_PATH=" + shell_word(ZEB_BROWSER_MODULES) + " ZEB_ROOT=" + shell_word(unit.root) +
            " ZEB_SHOTS=" + shell_word(shots_folder()) +
            " ZEB_ADMIN_PASSWORD=" + shell_word(ADMIN_PASSWORD) +
            " ZEB_FAKE_TSL_SWITCHER=" + shell_word(ZEB_FAKE_TSL_SWITCHER) +
            " ZEB_CFGTOOL=" + shell_word(ZEB_TEST_SOURCE_DIR "/cfg/cfgtool.py") +
            " ZEB_PYTHON=" + shell_word(ZEB_PYTHON) + more + " exec " + shell_word(ZEB_NODE) + " " +
            shell_word(ZEB_TEST_SOURCE_DIR "/web/browser/" + script) + " " + road +
            " > road.txt 2>&1";
        road_pid = fork();
        if (road_pid == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
    }

    std::string road_output() const { return unit.output("/road.txt"); }

    // Where the road's screenshots go: a folder of the unit's temporary root.
    fs::path shots_folder() const {
        fs::path p = fs::path(unit.root) / "shots";
        fs::create_directories(p);
        return p;
    }

    // Whether the road has ended (then reaped).
    bool road_ended() {
        int status = -1;
        if (road_pid > 0 && waitpid(road_pid, &status, WNOHANG) == road_pid)
            road_pid = -1; // else TearDown stops it
        return road_pid < 0;
    }

    // Waits for the road's end; its output.
    std::string road_end(int ms) {
        poll_until([&] { return road_ended(); }, ms);
        std::string out = road_output();
        printf("%s", out.c_str());
        return out;
    }

    // The matrix of rights (web/browser/console_matrix.js), the part named: its roles are made
    // first, among them an account made by an "NP" record on the console port.
    void rights_matrix(const std::string &part) {
        const std::string np_user = "np1", np_password = "Np-pass-1";
        {
            ConsoleClient console;
            ASSERT_TRUE(console.ok());
            ASSERT_TRUE(console.send("NPuser_9" + NUL + np_user + NUL + np_password + NUL + "1" +
                                     NUL + "222222" + NUL + "222222" + NUL + "000000" + NUL +
                                     std::string(18, '\xff') + "\x06\x06" + NUL));
        }
        road_start("", "console_matrix.js",
                   " ZEB_MATRIX_PART=" + part + " ZEB_NP_USER=" + shell_word(np_user) +
                       " ZEB_NP_PASSWORD=" + shell_word(np_password));
        std::string out = road_end(280000);
        EXPECT_NE(out.find("matrix done"), std::string::npos) << out;
        EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << "\nThe unit's output:\n"
                                                       << unit.output();
    }

    // A part of the trust checks; the screens part stops the unit and starts it again.
    void trusted_checks(const std::string &part) {
        // The router the console makes: its output 1 on its input 2.
        FakePeer second(ZEB_FAKE_SWP08, {"14844", "1=2"}, unit.root + "/router2.txt");
        road_start(part, "console_checks.js");
        if (part == "screens") {
            ASSERT_TRUE(road_asks("stop", 240000)) << road_output();
            ASSERT_NO_FATAL_FAILURE(restart_unit(SIGINT, "stop"));
        }
        std::string out = road_end(280000);
        EXPECT_NE(out.find("checks done"), std::string::npos) << out;
        EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << "\nThe unit's output:\n"
                                                       << unit.output();
    }

    // Whether the road asked for the step name (its file name.ready); waits ms at most, or
    // until the road ended without asking.
    bool road_asks(const std::string &name, int ms) {
        auto asked = [&] { return fs::exists(unit.root + "/" + name + ".ready"); };
        poll_until([&] { return asked() || road_ended(); }, ms);
        return asked();
    }
    void answer(const std::string &name) { std::ofstream(unit.root + "/" + name + ".done"); }
    // The unit stopped by signal and started again, its first run's output kept beside the
    // second's and free of faults; then the road's step goes on.
    void restart_unit(int signal, const std::string &step) {
        kill(unit.pid, signal);
        ASSERT_NE(unit.wait_exit(UNIT_STATE_MS), -1);
        fs::rename(unit.root + "/stdout.txt", unit.root + "/stdout-first.txt");
        std::string first = unit.output("/stdout-first.txt");
        EXPECT_EQ(faults(first), 0u) << first;
        EXPECT_EQ(software_faults(first), 0u) << first;
        start_unit();
        answer(step);
    }

    void keep_shots() {
        const char *copy = getenv("ZEB_SHOTS_COPY");
        for (const char *name : {"live-view.png", "displays-table.png"}) {
            fs::path shot = shots_folder() / name;
            EXPECT_TRUE(fs::exists(shot)) << shot;
            printf("screenshot: %s\n", shot.c_str());
            if (copy && copy[0]) {
                std::error_code ignored;
                fs::create_directories(copy, ignored);
                fs::copy_file(shot, fs::path(copy) / name, fs::copy_options::overwrite_existing,
                              ignored);
            }
        }
    }
};

} // namespace

// The operator's road: the administrator logs in and sees the unit connected; the live view
// follows the router and the switcher (each change of a display's packets reaches the page, in
// their order); a TSL 5.0 display is made through the table, its expression edited, a clashing
// one refused, and it is deleted; an operator with permission for the displays alone sees and
// may send nothing else; after the logout the session no longer opens the websocket.
TEST_F(WebConsoleApp, OperatorRoad) {
    road_start("operator");
    std::string out = road_end(240000);
    EXPECT_NE(out.find("road done"), std::string::npos) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out << "\nThe unit's output:\n"
                                                   << unit.output();
    keep_shots();
}

// The road of a lost connection: a websocket lost while the unit runs opens again with the
// same session; a unit stopped and started again is shown as lost and then as no longer taking
// the session, and a new login works; 2,000 more displays page through the table and the live
// view.
TEST_F(WebConsoleApp, LostUnitRestartAndManyDisplays) {
    road_start("resilience");
    ASSERT_TRUE(road_asks("restart", 120000)) << road_output();
    ASSERT_NO_FATAL_FAILURE(restart_unit(SIGTERM, "restart"));

    ASSERT_TRUE(road_asks("many", 180000)) << road_output();
    std::vector<std::string> many;
    for (int n = 0; n < 2000; n++) {
        std::string d = std::to_string(n);
        // Loopback addresses no one listens on, 250 displays each.
        std::string address =
            "127.1.0." + std::to_string(n / 250 + 1) + ":9000," + std::to_string(n % 250 + 1) + "1";
        // A display port holds 1,024 devices: four ports (the names' first parts) of 500.
        many.push_back("SD10" + address + NUL + "/0010WALL" + std::to_string(n / 500) + "::D" + d +
                       NUL + "33");
        many.push_back("SC10" + address + NUL + "AC(2)D" + d + NUL + "FFFFFFFF");
    }
    {
        ConsoleClient console;
        ASSERT_TRUE(console.ok());
        for (size_t at = 0; at < many.size(); at += 200)
            ASSERT_TRUE(console.send(std::vector<std::string>(
                many.begin() + at, many.begin() + std::min(many.size(), at + 200))));
    }
    answer("many");
    std::string out = road_end(240000);
    EXPECT_NE(out.find("road done"), std::string::npos) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
}

// The matrix of rights: every record type a console table reads or writes and every page of
// the menu, as the unit's own table of rights names them, by the built-in Admin, a web
// administrator, a User permitted the row's table, a User not and an account made by an "NP"
// record; each row checks what the page offers against what the unit takes from that role on
// its own websocket, both ways (web/browser/console_matrix.js). The Users' and the NP
// account's rows here; the built-in Admin's, in two halves, and the web administrator's on
// starts of their own.
TEST_F(WebConsoleApp, RightsMatrix) {
    rights_matrix("rows-users");
}

TEST_F(WebConsoleApp, RightsMatrixOfTheBuiltInAdminsTablesAndPages) {
    rights_matrix("rows-admin-tables");
}

TEST_F(WebConsoleApp, RightsMatrixOfTheBuiltInAdminsOtherRecords) {
    rights_matrix("rows-admin-records");
}

TEST_F(WebConsoleApp, RightsMatrixOfTheWebAdministrator) {
    rights_matrix("rows-boss");
}

// Per name of the matrix: four pages of it, one reloaded five times beside the others, a fifth
// refused and taken once one is closed (the same start-up of roles as the matrix's rows).
TEST_F(WebConsoleApp, RightsMatrixFourPagesOfEachName) {
    rights_matrix("pages");
}

// The road of an operator's trust (web/browser/console_checks.js), in two parts on starts of
// their own. Both make a router in the console, its inputs and outputs there, and a display
// showing one; permit outputs and inputs to an operator, read back whole; and log a wall in from
// its link with no password in any address. The records part: the operator renames each, and
// markup in the unit's log and on its debug pages shows as text. The screens part: at 320 x 640
// every dialog fits; and with the unit stopped as a Ctrl-C does, no tile or "Now" cell keeps a
// tally colour, on a full-screen wall too, until a report of the new link comes.
TEST_F(WebConsoleApp, TrustedRecordsRenamedAndMarkupShownAsText) {
    trusted_checks("records");
}

TEST_F(WebConsoleApp, TrustedWallRouterAndNarrowScreen) {
    trusted_checks("screens");
}
