// Who may change what over the unit network, on the real binary: one column per sender, each
// its own unit (ID1, 10.88.6.250) in a network namespace of its own, the other hosts at the far
// end of a veth pair: the configured units ID5 (10.88.6.3) and ID6 (10.88.6.4), a guest
// (10.88.6.2) and a console client (10.88.6.5). Every
// row is a message of one class; each column's sender sends every row it can, and the cells
// check what the unit shows: the record in its file (or not), the links that end (or not), one
// warning naming the sender and the class for what it refuses; then a stop and a start on the
// same root show the same records. Not driven: a guest from loopback, whose address is above the
// unit's, so that the unit would be its link's client and connect to its own port (the guest on
// an open network stands for it); RCI, RCO and IP, which have no handler.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cfg/vocab.h"
#include "e2e/peer_link.h"
#include "e2e/reader_road.h"
#include "e2e/web_client.h"
#include "support/netns.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string UNIT_IP = "10.88.6.250";
const std::string GUEST_IP = "10.88.6.2";
const std::string ID5_IP = "10.88.6.3";
const std::string ID6_IP = "10.88.6.4";
const std::string CLIENT_IP = "10.88.6.5";
const std::string Z("\0", 1);

// ---- The network and the links ----

// The unit network's link from the peer's side, in the client role (the lower address), with
// a keep-alive a second as a running unit sends, so that the unit never gives the link up.
struct PeerLink {
    int to_unit = -1;   // the unit's receive connection
    int from_unit = -1; // the unit's transmit connection
    std::string heard;
    std::mutex sending;
    std::atomic<bool> stop{false};
    std::thread keepalive;
    ~PeerLink() {
        stop = true;
        if (keepalive.joinable())
            keepalive.join();
        for (int fd : {to_unit, from_unit})
            if (fd >= 0)
                close(fd);
    }
    bool open(const TestNet &net, const std::string &from, char id) {
        if (!open_unit_link(net, from, UNIT_IP, id, &to_unit, &from_unit, &heard) ||
            !send("ZRUNNING"))
            return false;
        keepalive = std::thread([this] {
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                send("ZNULL");
            }
        });
        return true;
    }
    bool send(const std::string &message) {
        std::lock_guard<std::mutex> hold(sending);
        return send_all(to_unit, message + ETX);
    }
    // A probe, answered once the unit has handled everything sent before it; false when no
    // answer came (the link ended).
    bool handled() {
        size_t from = heard.size();
        return send("ZHELLO?") && read_until(from_unit, &heard, "ZHELLO!" + ETX, 15000, from);
    }
    // Whether the link still carries the unit's keep-alives and answers.
    bool alive() { return handled(); }
};

// ---- The columns ----

enum Column : int { GUEST, UNIT, UNIT_ADMIN, CONSOLE, COLUMNS };

struct ColumnInfo {
    const char *name;
    const char *arguments; // ZEBARG.TXT beyond the common lines
    const char *from;      // the sender's address
    char id;               // the ID its handshake claims
    const char *sender;    // as the unit's warnings name it
};

const ColumnInfo columns[COLUMNS] = {
    {"GuestOnAnOpenNetwork", "zebnet_open=on\n", "10.88.6.2", '1', "10.88.6.2"},
    {"ConfiguredUnit", "", "10.88.6.3", '5', "10.88.6.3"},
    {"ConfiguredUnitWithRemoteAdministration", "zebnet_remote_admin=on\n", "10.88.6.3", '5',
     "10.88.6.3"},
    {"ConsoleClient", "console_clients=10.88.6.5\n", "10.88.6.5", 0, "10.88.6.5"},
};

// What a class gets from each column, written here, not read from the unit.
enum class Want { taken, refused, own_link, none };
enum Cls : int { LIVE, CONFIGURATION, IDENTITY, RIGHTS, COMMAND, OWN };
const char *const class_names[] = {
    "live state", "configuration",       "identity and partners", "rights and credentials",
    "command",    "the unit's own state"};
Want want(Cls cls, Column column);
struct Row;
Want want(const Row &row, Column column);
Want want(Cls cls, Column column) {
    if (column == CONSOLE) // the configuration's own door keeps every class
        return cls == COMMAND || cls == OWN ? Want::none : Want::taken;
    switch (cls) {
    case LIVE:
    case CONFIGURATION:
        return Want::taken;
    case IDENTITY:
    case RIGHTS:
        return column == UNIT_ADMIN ? Want::taken : Want::refused;
    case COMMAND:
        return column == UNIT_ADMIN ? Want::taken : column == UNIT ? Want::own_link : Want::refused;
    case OWN:
        return Want::refused;
    }
    return Want::none;
}

// ---- The rows ----

std::string info64(const std::string &text) {
    std::string info = text;
    info.resize(64, '\0');
    return info;
}

// An account record: key, name, password, level, rights and the access bytes.
std::string account(const std::string &key, const std::string &name, const std::string &pass) {
    return "NP" + key + Z + name + Z + pass + Z + "1" + Z + "222222" + Z + "222222" + Z + "000000" +
           Z + std::string(18, '\x01') + "\x06\x06" + Z;
}

struct Row {
    const char *what;
    Cls cls;
    std::string message;
    const char *file;  // the record file whose dump shows it ("" none)
    const char *code;  // the dump's code
    std::string token; // what the dump holds once it is taken
    // Whether a taken one is looked for in the file (the web side files its users its own way).
    bool taken_in_file = true;
    // A record that, taken, makes a partner or restarts the unit (a new ID): where it is taken
    // the column would end there, so it is sent only where it is refused.
    bool ends_when_taken = false;
    // The token is in the file before, and a taken one removes it.
    bool removes = false;
    // A message of the unit network's links only (no console record).
    bool link_only = false;
    // A file of the system folder that a taken one writes ("" none).
    const char *plain = "";
};

// A configured unit's commands end its own link at most: a restart is refused.
Want want(const Row &row, Column column) {
    if (column == CONSOLE && row.link_only)
        return Want::none;
    Want w = want(row.cls, column);
    return w == Want::own_link ? Want::refused : w;
}

// The rows every column sends, in order: the records first, then the commands that end links.
std::vector<Row> rows() {
    return {
        {"router", CONFIGURATION, local_router_record("PEERVID"), "DR.CFG", "DR", "PEERVID"},
        {"DI: a new unit", IDENTITY, "DI70a58060900000000", "IP.ID", "DI", "70a580609"},
        {"DI: this unit's ID at the guest's address", IDENTITY, "DI10a58060200000000", "IP.ID",
         "DI", "10a580602", true, true},
        {"DI: ID5 renamed", IDENTITY, "DI90a5806030a580603", "IP.ID", "DI", "90a580603"},
        {"DI: ID6 removed", IDENTITY, "DI6000000000a580604", "IP.ID", "DI", "60a580604", true, true,
         true},
        {"AI: this unit's ID", IDENTITY, "AIID3", "", "", "", true, true},
        {"NP: an account with a password", RIGHTS, account("user_9", "eve", "pwned1"), "NP.ID",
         "NP", "eve"},
        {"NP: the administrator's password", RIGHTS, account("user_0", "Admin", "pwned1"), "", "",
         ""},
        {"PI: a web user's definition", RIGHTS,
         "PI~WEBCONSOLE" + Z + "~UDef" + Z + "mallory" + Z + info64("2"), "PI.CFG", "PI", "mallory",
         false},
        {"PI: a web user's password", RIGHTS,
         "PI~WEBCONSOLE" + Z + "~UPwd" + Z + "trudy" + Z + info64("x"), "PI.CFG", "PI", "trudy",
         false},
        {"PD: the changeover's saved state", OWN,
         "PD~DUZURED" + Z + "~DUZURED" + Z + "MST" + Z + info64("1"), "PD.CFG", "PD", "MST"},
        {"VC: the files deleted", OWN, "VC_SYSVAR_ZEB2200_NEWFILES" + Z + "delete" + Z, "", "", ""},
        {"VC: a restart", OWN, "VC_SYSVAR_ZEB2200_BOOT" + Z + "reboot" + Z, "", "", ""},
        {"VC: a restart to DOS", OWN, "VC_SYSVAR_ZEB2200_BOOT" + Z + "dos" + Z, "", "", ""},
        {"ZCONSOL1", LIVE, "ZCONSOL1", "", "", "", true, false, false, true},
        {"ZXFERD", LIVE, "ZXFERD", "", "", "", true, false, false, true},
        {"FT: a plain file written", COMMAND,
         "FTeve" + Z + "00W000040peer.txt" + Z + "hello" + Z + "r1" + ETX + "FTeve" + Z +
             "04Q000040peer.txt" + Z + Z + "r2",
         "", "", "", true, false, false, true, "peer.txt"},
        {"ZREBOOT", COMMAND, "ZREBOOT", "", "", "", true, true, false, true},
    };
}

// ---- The unit ----

void write_record(const std::string &path, const std::string &record) {
    std::string out = cfgtool("write '" + path + "' " + record.substr(0, 2) + " " +
                              slot_argument(record.substr(2)) + "; echo status=$?");
    ASSERT_NE(out.find("status=0"), std::string::npos) << out;
}

// The records of the row's file as the outside reader sees them: each slot's text, in order.
std::string dump(const Unit &unit, const Row &row) {
    std::string path = unit.root + "/root/ZEBSYS/" + row.file;
    if (!std::filesystem::exists(path))
        path = unit.record_path(row.file);
    if (!std::filesystem::exists(path))
        return "";
    std::string all = cfgtool("dump '" + path + "' " + row.code), texts;
    for (size_t at = all.find(" text="); at != std::string::npos; at = all.find(" text=", at + 1))
        texts += all.substr(at + 6, all.find(" pad=", at) - at - 6) + "\n";
    return texts;
}

// The codes of the vocabulary that no row here sends, and why.
const std::map<std::string, std::string> &not_driven() {
    static const std::string no_handler = "no handler: refused as a record at every door";
    static const std::string configuration =
        "configuration, taken from every sender as the router row is; its valid record runs "
        "through the unit network's door in the record matrix";
    static const std::string live = "live state, the unit network's own message for it, taken "
                                    "from every sender (the unit network's crosspoint test)";
    static const std::map<std::string, std::string> codes = [&] {
        std::map<std::string, std::string> m;
        for (const char *c : {"RCI", "RCO", "IP", "LR", "QC", "QD", "QDN", "QO", "QR", "QSN", "QV",
                              "RT", "TR", "YR"})
            m[c] = no_handler;
        for (const char *c : {"DP", "DN",  "SN",  "RI",  "RO", "DS",  "SD",  "SC", "SA",
                              "OC", "QT",  "TS",  "XD",  "YS", "QY",  "CS",  "DG", "VS",
                              "TA", "PRR", "PRI", "PRO", "DT", "LDN", "LSN", "GN", "WO"})
            m[c] = configuration;
        for (const char *c : {"DO", "SR"})
            m[c] = live;
        return m;
    }();
    return codes;
}

// Every code of the vocabulary is sent by a row, or is listed with why not: a new code fails
// here until it is one or the other.
TEST(TrustMatrixRows, EveryRecordCodeHasARowOrAReason) {
    std::vector<Row> all = rows();
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        std::string code = ZEBMStrings[m].text;
        bool driven = false;
        for (const Row &r : all)
            driven = driven || r.message.rfind(code, 0) == 0;
        bool listed = not_driven().count(code) != 0;
        EXPECT_TRUE(driven != listed) << code << (driven ? " is sent and listed" : " has no row");
    }
}

class TrustMatrix : public ::testing::TestWithParam<int> {};

TEST_P(TrustMatrix, EachClassIsTakenOrRefusedByWhoSentIt) {
    const Column column = static_cast<Column>(GetParam());
    const ColumnInfo &col = columns[column];
    TestNet net;
    bool up = net.ok() && net.pair(UNIT_IP + "/24", ID5_IP + "/24") &&
              net.peer_address("eth0", ID6_IP + "/24") &&
              net.peer_address("eth0", GUEST_IP + "/24") &&
              net.peer_address("eth0", CLIENT_IP + "/24") && net.enter();
    if (!up)
        GTEST_SKIP() << "no network namespaces here";
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "debug_file=append\n" << col.arguments;
    std::string ipid =
        cfgtool("write '" + unit.root + "/root/ZEBSYS/IP.ID' DI u:50a58060300000000 " +
                "u:60a58060400000000; echo status=$?");
    ASSERT_NE(ipid.find("status=0"), std::string::npos) << ipid;
    write_record(unit.record_path("DR.CFG"), local_router_record("VID"));
    for (const std::string &r :
         tsl5_display_records(listener.port(), 1, "STUDIO::MON1", "IF(IV(3),\"X\",\"BEFORE\")"))
        write_record(unit.record_path(r.substr(0, 2) + ".CFG"), r);
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(listener.shows(shows_text(1, "BEFORE"), 20000)) << listener.last;

    // ID6 stands by on its link; the column's sender links (or registers on the console port).
    PeerLink id6;
    ASSERT_TRUE(id6.open(net, ID6_IP, '6')) << unit.output();
    PeerLink link;
    int console = -1;
    if (column == CONSOLE) {
        console = peer_connect_when_listening(net, col.from, UNIT_IP, 10014);
        ASSERT_GE(console, 0);
        ASSERT_TRUE(send_all(console, "ZZREG18" + ETX));
    } else {
        ASSERT_TRUE(link.open(net, col.from, col.id)) << unit.output();
    }
    const std::vector<Row> all = rows();
    std::map<std::string, std::string> before;
    for (const Row &row : all)
        if (row.file[0])
            before[row.what] = dump(unit, row);

    // Every row: sent, and handled before the next (the console's in order, the link's once
    // its probe is answered).
    std::vector<const Row *> sent;
    for (const Row &row : all) {
        Want w = want(row, column);
        if (w == Want::none)
            continue;
        if (w == Want::taken && row.ends_when_taken)
            continue; // a restart, a new partner: taken, and the column would end there
        SCOPED_TRACE(row.what);
        if (column == CONSOLE) {
            ASSERT_TRUE(send_all(console, row.message + ETX));
        } else {
            ASSERT_TRUE(link.send(row.message));
            ASSERT_TRUE(link.handled()) << unit.output();
        }
        sent.push_back(&row);
    }

    // What is taken is in its file; what is refused is not, and leaves the file as it was.
    for (const Row *row : sent) {
        SCOPED_TRACE(row->what);
        Want w = want(*row, column);
        if (row->plain[0]) {
            std::string path = unit.root + "/root/ZEBSYS/" + row->plain;
            if (w == Want::taken) {
                EXPECT_TRUE(poll_until([&] { return std::filesystem::exists(path); }, 15000));
            } else {
                EXPECT_FALSE(std::filesystem::exists(path));
            }
        }
        if (!row->file[0])
            continue;
        auto holds = [&] { return dump(unit, *row).find(row->token) != std::string::npos; };
        if (w == Want::taken && row->taken_in_file) {
            EXPECT_TRUE(poll_until([&] { return holds() != row->removes; }, 15000))
                << dump(unit, *row) << unit.output();
        } else if (w != Want::taken) {
            EXPECT_EQ(holds(), row->removes) << dump(unit, *row);
        }
    }
    // The administrator's password: a web login with it, or still none set.
    if (want(RIGHTS, column) == Want::taken) {
        EXPECT_FALSE(login("Admin", "pwned1").empty()) << unit.output();
    } else {
        poll_until(
            [] { return run("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1/") != "000"; },
            UNIT_STATE_MS);
        std::string page = run("curl -s -d 'au=Admin&ap=pwned1' http://127.0.0.1/windex.html");
        EXPECT_NE(page.find("Web login refused: no administrator password set"), std::string::npos)
            << page;
    }
    // One warning for each class refused, naming the sender and the class, however many of
    // its messages came.
    std::string out = unit.output();
    for (int c = LIVE; c <= OWN; c++) {
        SCOPED_TRACE(class_names[c]);
        bool refused = false;
        for (const Row *row : sent)
            refused = refused || (row->cls == c && want(*row, column) == Want::refused);
        size_t lines = 0;
        std::string mark = "(" + std::string(class_names[c]) + ")";
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
            size_t start = out.rfind('\n', at);
            std::string line = out.substr(start + 1, out.find('\n', at) - start - 1);
            EXPECT_NE(line.find(col.sender), std::string::npos) << line;
            lines++;
        }
        EXPECT_EQ(lines, refused ? 1u : 0u) << out;
    }
    // Nothing refused restarted the unit, changed its ID or its partner.
    EXPECT_EQ(out.find("going inactive"), std::string::npos) << out;
    EXPECT_EQ(out.find("newfiles"), std::string::npos) << out;
    EXPECT_TRUE(id6.alive());
    // The display still follows the router.
    listener.drain();
    ASSERT_TRUE(ConsoleClient().send(
        tsl5_display_records(listener.port(), 1, "STUDIO::MON1", "IF(IV(3),\"X\",\"AFTER\")")[1]));
    EXPECT_TRUE(listener.shows(shows_text(1, "AFTER"), 10000)) << listener.last;

    // The commands that end links, last: a ZERASE of ID6 (linked here), then a ZKILL.
    if (column != CONSOLE) {
        ASSERT_TRUE(link.send("ZERASE0a580604"));
        if (column == UNIT_ADMIN) {
            EXPECT_TRUE(closed_by_unit(id6.from_unit, 20000)) << unit.output();
        } else {
            EXPECT_TRUE(link.handled());
            EXPECT_TRUE(id6.alive()) << unit.output();
            if (column == UNIT) {
                EXPECT_TRUE(unit.wait_for("ZERASE of 10.88.6.4 from 10.88.6.3 refused: that "
                                          "unit is linked here",
                                          1, 5000))
                    << unit.output();
            }
            EXPECT_EQ(unit.output().find("erase message received"), std::string::npos);
        }
        ASSERT_TRUE(link.send("ZKILL"));
        if (column == GUEST) {
            EXPECT_TRUE(link.handled());
            EXPECT_EQ(unit.output().find("kill message received"), std::string::npos);
        } else {
            // The sender's own link ends (with remote administration every link: ID6's is
            // erased already, the unit test of the links shows the rest).
            EXPECT_TRUE(closed_by_unit(link.from_unit, 20000)) << unit.output();
        }
        if (column != UNIT_ADMIN) {
            EXPECT_TRUE(id6.alive()) << unit.output();
        }
    }

    // A stop and a start on the same root: the files as they were left.
    std::map<std::string, std::string> left;
    for (const Row &row : all)
        if (row.file[0])
            left[row.what] = dump(unit, row);
    // The display's new text is written before the stop, as every record the unit took.
    EXPECT_TRUE(poll_until(
        [&] {
            return cfgtool("dump '" + unit.record_path("SC.CFG") + "' SC").find("AFTER") !=
                   std::string::npos;
        },
        15000));
    std::string first_run = unit.output();
    EXPECT_EQ(faults(first_run), 0u) << first_run;
    kill(unit.pid, SIGKILL);
    unit.wait_exit(10000);
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    for (const Row &row : all)
        if (row.file[0]) {
            EXPECT_EQ(dump(unit, row), left[row.what]) << row.what;
            if (want(row, column) == Want::refused) {
                EXPECT_EQ(left[row.what], before[row.what]) << row.what;
            }
        }
    EXPECT_TRUE(listener.shows(shows_text(1, "AFTER"), 20000)) << listener.last;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    if (console >= 0)
        close(console);
}

INSTANTIATE_TEST_SUITE_P(Columns, TrustMatrix, ::testing::Range(0, static_cast<int>(COLUMNS)),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(columns[info.param].name);
                         });

} // namespace
