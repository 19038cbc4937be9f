// Records applied are records kept, on the real binary: "VC" records sent by a registered
// client on the console port reach VC.CFG when the unit is stopped right after them, and within
// 2 s each under steady traffic; files left by a unit killed while storing, or by an older
// build, load whole at the next start without a fault and with the web server on; a display
// record of any legal length runs, is kept and sends again after a kill, one byte longer is
// refused when it comes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "support/udp_peer.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// The variable record of name n: its name and a value.
std::string vc(int n) {
    char name[16];
    snprintf(name, sizeof name, "KEEP%03d", n);
    return "VC"s + name + "\0v\0"s;
}

// Whether the file holds the record text of variable n (free slots hold only fill bytes).
bool on_disk(const std::string &file, int n) {
    char name[16];
    snprintf(name, sizeof name, "KEEP%03d", n);
    return file.find(name + "\0v\0"s) != std::string::npos;
}

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string header_line(const Unit &unit, const std::string &file, const char *code) {
    std::string dump = cfgtool("dump '" + unit.record_path(file) + "' " + code);
    return dump.substr(0, dump.find('\n'));
}

// Fatal and sanitizer reports, and the failure reports of the record store.
size_t faults_or_load_errors(const std::string &out) {
    return faults(out) + count(out, "SYSTEM:") + count(out, "webserver disabled");
}

// Starts the unit and waits until its console port takes records.
void start(Unit &unit, std::vector<std::string> args = {}) {
    unit.start(std::move(args));
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    // The fixed ports must be this unit's, or the records go to another process.
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 500)) << "another process holds 10014";
}

// A client whose records are applied from now on: its first record is on disk.
void connect_applied(const Unit &unit, ConsoleClient &console) {
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send(vc(999)));
    ASSERT_TRUE(poll_until([&] { return on_disk(file_bytes(unit.record_path("VC.CFG")), 999); },
                           UNIT_STATE_MS))
        << unit.output();
}

// A TSL 5.0 UDP display's address of length characters at the peer's port: the IP form, its
// port written with leading zeros to fill the length.
std::string tsl5_address(size_t length, WORD port) {
    std::string digits = std::to_string(port);
    return "127.0.0.1:" + std::string(length - 13 - digits.size(), '0') + digits + ",51";
}

// Whether a datagram with text comes to the peer within ms.
bool shows(const Peer &peer, const std::string &text, int ms) {
    return poll_until([&] { return take(peer.fd, 100).find(text) != std::string::npos; }, ms);
}

} // namespace

// A stop signal half a second after a burst: the records are not due for writing yet, the stop
// writes them all before the process ends with status 0.
TEST(StoreE2e, RecordsOfABurstAreKeptByAStopHalfASecondLater) {
    Unit unit;
    start(unit);
    std::vector<std::string> burst;
    for (int n = 0; n < 50; n++)
        burst.push_back(vc(n));
    ConsoleClient console;
    connect_applied(unit, console);
    ASSERT_TRUE(console.send(burst));
    usleep(500 * 1000);
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string file = file_bytes(unit.record_path("VC.CFG"));
    int kept = 0;
    for (int n = 0; n < 50; n++)
        kept += on_disk(file, n);
    EXPECT_EQ(kept, 50) << unit.output();
    EXPECT_NE(header_line(unit, "VC.CFG", "VC").find(" used=51 "), std::string::npos)
        << header_line(unit, "VC.CFG", "VC");
    EXPECT_EQ(faults_or_load_errors(unit.output()), 0u) << unit.output();
}

// One record every half second for 20 s never leaves a quiet second; each is on disk within
// 2 s of being sent.
TEST(StoreE2e, SteadyTrafficReachesTheDiskWithinTwoSecondsOfEachRecord) {
    Unit unit;
    start(unit);
    ConsoleClient console;
    connect_applied(unit, console);
    constexpr int RECORDS = 40;
    std::vector<clock_type::time_point> sent(RECORDS);
    std::vector<long> delay_ms(RECORDS, -1);
    auto look = [&](int upto) {
        std::string file = file_bytes(unit.record_path("VC.CFG"));
        auto now = clock_type::now();
        for (int n = 0; n < upto; n++)
            if (delay_ms[n] < 0 && on_disk(file, n))
                delay_ms[n] =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - sent[n]).count();
    };
    auto begin = clock_type::now();
    for (int n = 0; n < RECORDS; n++) {
        sent[n] = begin + std::chrono::milliseconds(500 * n);
        while (clock_type::now() < sent[n]) {
            look(n);
            usleep(50 * 1000);
        }
        sent[n] = clock_type::now();
        ASSERT_TRUE(console.send(vc(n)));
    }
    for (auto until = clock_type::now() + std::chrono::seconds(5); clock_type::now() < until;) {
        look(RECORDS);
        usleep(50 * 1000);
    }
    // A poll every 50 ms: each delay is measured at most that much late.
    RecordProperty("max_delay_ms",
                   static_cast<int>(*std::max_element(delay_ms.begin(), delay_ms.end())));
    for (int n = 0; n < RECORDS; n++) {
        EXPECT_GE(delay_ms[n], 0) << "record " << n << " never reached the disk";
        EXPECT_LE(delay_ms[n], 2050) << "record " << n;
    }
    EXPECT_EQ(faults_or_load_errors(unit.output()), 0u) << unit.output();
}

// A unit killed outright after its records reached the disk, before the files were closed:
// the next start counts the slots the header missed and loads every record, with the web
// server on and no failure report.
TEST(StoreE2e, AStartAfterAKillDuringStoresLoadsEveryRecordWithoutAFault) {
    Unit unit;
    start(unit);
    ConsoleClient console;
    connect_applied(unit, console);
    std::vector<std::string> burst;
    for (int n = 0; n < 20; n++)
        burst.push_back(vc(n));
    ASSERT_TRUE(console.send(burst));
    ASSERT_TRUE(poll_until(
        [&] {
            std::string file = file_bytes(unit.record_path("VC.CFG"));
            for (int n = 0; n < 20; n++)
                if (!on_disk(file, n))
                    return false;
            return true;
        },
        UNIT_STATE_MS));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    std::string header = header_line(unit, "VC.CFG", "VC");
    ASSERT_EQ(header.find(" used=21 "), std::string::npos) << "the files were closed: " << header;

    start(unit);
    std::string out = unit.output();
    EXPECT_EQ(faults_or_load_errors(out), 0u) << out;
    EXPECT_EQ(count(out, "recounted used 21, unused 0"), 1u) << out;
    EXPECT_NE(header_line(unit, "VC.CFG", "VC").find(" used=21 unused=0 "), std::string::npos)
        << header_line(unit, "VC.CFG", "VC");
}

// The same for the web accounts, whose file the start examines by its own check: a first start
// stores its account slots in NP.ID, the unit is killed once they are on the disk but before it
// closes the file (its header still counts the slots it was made with), and the next start
// keeps every slot as it was.
TEST(StoreE2e, AStartAfterAKillWhileTheAccountsAreStoredKeepsEverySlot) {
    Unit unit;
    const std::string np_path = unit.root + "/root/ZEBSYS/NP.ID";
    auto slots = [&] {
        std::string dump = cfgtool("dump '" + np_path + "' NP"), texts;
        for (size_t at = dump.find("\nslot "); at != std::string::npos;
             at = dump.find("\nslot ", at + 1))
            texts += dump.substr(at + 1, dump.find('\n', at + 1) - at - 1) + "\n";
        return texts;
    };
    unit.start();
    // Every account slot of a first start (the administrator's and 24 empty ones) on the disk:
    // the header and 25 slots of 108 bytes. The size is polled, not the dump, so the kill comes
    // well before the unit closes the file.
    const std::uintmax_t whole = 16 + 25 * 108;
    ASSERT_TRUE(poll_until(
        [&] {
            std::error_code ec;
            return fs::file_size(np_path, ec) >= whole && !ec;
        },
        UNIT_STATE_MS))
        << unit.output();
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    std::string before = slots();
    std::string dump = cfgtool("dump '" + np_path + "' NP");
    std::string header = dump.substr(0, dump.find('\n'));
    ASSERT_EQ(header.find("expected=" + std::to_string(fs::file_size(np_path))), std::string::npos)
        << "the file was closed: " << header;

    start(unit);
    std::string out = unit.output();
    EXPECT_EQ(faults_or_load_errors(out), 0u) << out;
    EXPECT_EQ(count(out, "NP.ID: size "), 1u) << out;
    EXPECT_EQ(slots(), before);
    dump = cfgtool("dump '" + np_path + "' NP");
    header = dump.substr(0, dump.find('\n'));
    EXPECT_NE(header.find("expected=" + std::to_string(fs::file_size(np_path))), std::string::npos)
        << header;
}

// Files an older build left, or a write cut short: an older version whose header counts fewer
// slots than it holds is recounted and converted; a router file whose last slot is torn keeps
// its whole records, and only the torn bytes are kept aside.
TEST(StoreE2e, OlderOrTornFilesLoadTheirSoundRecords) {
    Unit unit;
    cfgtool("write '" + unit.record_path("DN.CFG") +
            "' DN --version 3 u:N1 u:N2 u:N3 --counts 1,0");
    cfgtool("write '" + unit.record_path("DR.CFG") +
            "' DR 'u:1000000000000000000000010010R1\\0\\0' "
            "'u:1000000000000000000000010010R2\\0\\0' "
            "'u:1000000000000000000000010010R3\\0\\0' --extra -5");
    start(unit);
    std::string out = unit.output();
    EXPECT_EQ(faults_or_load_errors(out), 0u) << out;
    EXPECT_EQ(count(out, "Router create 1000000000000000000000010010R"), 2u) << out;
    EXPECT_EQ(header_line(unit, "DR.CFG", "DR").substr(0, 46),
              "header name=QRDR version=3 used=2 unused=0 crc");
    EXPECT_EQ(fs::file_size(unit.record_path("DR.CFG.bad")), 75u);
    EXPECT_EQ(header_line(unit, "DN.CFG", "DN").substr(0, 46),
              "header name=QRDN version=5 used=3 unused=0 crc");
}

// The task check's arguments: a period that is not a whole number is refused with a warning
// naming it, the last sound one holds; the repeat interval of reports is an argument too.
TEST(StoreE2e, TaskCheckArgumentsAreCheckedWhole) {
    Unit unit;
    start(unit, {"task_check=on", "task_check_timeout=12abc", "task_check_timeout=-5",
                 "error_repeat_interval=5s", "error_repeat_interval=0"});
    std::string out = unit.output();
    EXPECT_EQ(count(out, "task_check_timeout: number refused"), 2u) << out;
    EXPECT_EQ(count(out, "error_repeat_interval: number refused"), 1u) << out;
    EXPECT_EQ(count(out, "unrecognized argument"), 0u) << out;
    EXPECT_EQ(count(out, "task_check flags"), 1u) << out;
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(faults_or_load_errors(out), 0u) << out;
}

// Display records of every legal length, from a 55-byte one an older build kept in its
// 55-byte slots to the longest (a 26-character address and a 26-character name): each runs,
// is kept and sends again after a kill and a start; the older file is converted. One byte more
// is refused when it comes, with one warning, and nothing of it is kept.
TEST(StoreE2e, DisplayRecordsOfEveryLegalLengthAreKeptAndOneByteMoreIsRefused) {
    struct Display {
        size_t address, name; // lengths: the body is 11 bytes more
        const char *text;
        bool kept;
    };
    const Display displays[] = {
        {20, 24, "L55", true}, // in the older file
        {20, 26, "L57", true},
        {26, 26, "L63", true},
        {27, 26, "L64", false},
    };
    Peer peers[4];
    std::vector<std::string> sd, sc;
    for (int i = 0; i < 4; i++) {
        ASSERT_GE(peers[i].fd, 0);
        const Display &d = displays[i];
        std::string address = tsl5_address(d.address, peers[i].port);
        std::string name = d.text + "::"s + std::string(d.name - 5, 'M');
        sd.push_back("10" + address + "\0/0010"s + name + "\0"s + "33");
        sc.push_back("10" + address + "\0AC(1)"s + d.text + "\0FFFFFFFF"s);
        ASSERT_EQ(sd.back().size(), 11 + d.address + d.name);
    }
    auto escaped = [](const std::string &body) {
        std::string out;
        for (char c : body)
            out += c ? std::string(1, c) : "\\x00";
        return out;
    };
    Unit unit;
    cfgtool("write '" + unit.record_path("SD.CFG") + "' SD --version 3 'u:" + escaped(sd[0]) +
            "' f:77");
    cfgtool("write '" + unit.record_path("SC.CFG") + "' SC 'u:" + escaped(sc[0]) + "'");

    start(unit);
    EXPECT_NE(header_line(unit, "SD.CFG", "SD").find("version=5 used=1 "), std::string::npos)
        << header_line(unit, "SD.CFG", "SD");
    EXPECT_TRUE(shows(peers[0], "L55", UNIT_STATE_MS)) << unit.output();
    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    for (int i = 1; i < 4; i++)
        ASSERT_TRUE(displays[i].kept ? console.send({"SD" + sd[i], "SC" + sc[i]})
                                     : console.send("SD" + sd[i]));
    auto stored = [&] {
        std::string file = file_bytes(unit.record_path("SD.CFG"));
        std::string texts = file_bytes(unit.record_path("SC.CFG"));
        return file.find(sd[1]) != std::string::npos && file.find(sd[2]) != std::string::npos &&
               texts.find(sc[1]) != std::string::npos && texts.find(sc[2]) != std::string::npos;
    };
    ASSERT_TRUE(poll_until(stored, UNIT_STATE_MS)) << unit.output();
    for (int i = 1; i < 3; i++)
        EXPECT_TRUE(shows(peers[i], displays[i].text, UNIT_STATE_MS)) << displays[i].text;
    std::string out = unit.output();
    EXPECT_EQ(count(out, "longer than the 63 bytes its type keeps"), 1u) << out;
    EXPECT_EQ(count(out, "L64::"), 1u) << out; // the refusal's line, and nothing else of it
    EXPECT_EQ(count(out, "Message too long"), 0u) << out;
    EXPECT_EQ(take(peers[3].fd, 0), "<none>"); // no device was made

    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    for (Peer &peer : peers)
        while (take(peer.fd, 0) != "<none>") {
        }
    start(unit);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(shows(peers[i], displays[i].text, UNIT_STATE_MS)) << displays[i].text;
    EXPECT_EQ(take(peers[3].fd, 0), "<none>");
    std::string dump = cfgtool("dump '" + unit.record_path("SD.CFG") + "' SD");
    EXPECT_EQ(count(dump, " used length="), 3u) << dump;
    EXPECT_EQ(count(dump, "L64::"), 0u) << dump;
    EXPECT_EQ(faults_or_load_errors(unit.output()), 0u) << unit.output();
}

// Records of the types whose slots were made to hold them, each at the longest its handler
// takes: they run without a refusal, reach their files whole and load again without one after
// a kill and a start.
TEST(StoreE2e, RecordsAtTheLongestTheirHandlersTakeAreKeptThroughAKill) {
    const std::string router = "RTR" + std::string(17, 'R'); // 20 characters
    Peer display;
    ASSERT_GE(display.fd, 0);
    const std::string address = tsl5_address(26, display.port);
    const struct {
        const char *code;
        std::string body;
    } records[] = {
        {"PRR", "20" + router + "\0"s + "00001"},
        {"RI", router + "\0"s + std::string(80, 'P') + "\0"s + std::string(80, 'S') + "\0"s},
        {"RO", router + "\0"s + std::string(80, 'O') + "\0"s + std::string(80, 'Q') + "\0"s + "10"},
        {"SA", "10" + address + "\0FF1 2 3 0 "s + std::string(42, 'W') + "\0"s},
        {"DT", "1" +
                   [] {
                       std::string list;
                       for (int i = 0; i < 14; i++)
                           list += "D0002"; // the 5911 port
                       return list;
                   }() +
                   "\0"s},
        {"WO", "1" + std::string(23, 'U') + "\0"s + std::string(21, 'N') + "\0"s +
                   std::string(32, 'T') + "\0"s},
    };
    const int longest[] = {28, 183, 185, 82, 72, 80};
    std::vector<std::string> sent = {
        "DR100a0000010000000000010010" + router + "\0\0"s,
        "SD10" + address + "\0/0010"s + "ATTR::" + std::string(20, 'M') + "\0"s + "33",
    };
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(records[i].body.size(), static_cast<size_t>(longest[i])) << records[i].code;
        sent.push_back(records[i].code + records[i].body);
    }
    auto all_kept = [&](const Unit &unit) {
        for (const auto &r : records)
            if (file_bytes(unit.record_path(r.code + ".CFG"s)).find(r.body) == std::string::npos)
                return false;
        return true;
    };
    Unit unit;
    start(unit);
    ConsoleClient console;
    ASSERT_TRUE(console.ok());
    ASSERT_TRUE(console.send(sent));
    ASSERT_TRUE(poll_until([&] { return all_kept(unit); }, UNIT_STATE_MS)) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(count(out, "refused"), 0u) << out;
    EXPECT_EQ(count(out, "Message too long"), 0u) << out;

    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    start(unit);
    EXPECT_TRUE(all_kept(unit));
    out = unit.output();
    EXPECT_EQ(count(out, "refused"), 0u) << out;
    EXPECT_EQ(faults_or_load_errors(out), 0u) << out;
    for (const auto &r : records)
        EXPECT_NE(header_line(unit, r.code + ".CFG"s, r.code).find(" version=5 used=1 "),
                  std::string::npos)
            << header_line(unit, r.code + ".CFG"s, r.code);
}
